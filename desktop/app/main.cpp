// parcelry: the desktop program. One window showing the embedded page.
#include "lib/startup.hpp"

int main(int argc, char** argv) { lib::run(argc, argv); }

// Fontconfig and JavaScriptCore keep caches for the life of the process that LeakSanitizer cannot see
// the owner of; they are the libraries', allocated when GTK and WebKit start, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

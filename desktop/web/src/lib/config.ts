// The desktop program's configuration, from the one file the program is built from
// (desktop/src/config/app.json). The page reads only the product name from it, for its frame; the
// backend client's command names are checked against its list by the tests.
import app from "../../../src/config/app.json";

export const appConfig = app;

// The program's global objects, in the order they are constructed; they are
// destroyed in the reverse order after the main dialog has ended.
#include "app/korvanta_app.h"

CKorvantaApp theApp;

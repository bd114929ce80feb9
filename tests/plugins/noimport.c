/* A test library that is not a site plug-in: it exports no `import`. */
#include "app/plugin/talvore_plugin.h"

TALVORE_PLUGIN_EXPORT int import_film(const char* const* id) { return id ? 0 : 1; }

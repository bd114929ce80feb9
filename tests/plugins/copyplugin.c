/* A test site plug-in: for the identifier "dir/name" it copies dir/name.film
 * to the sheet file and dir/name.jpg to the picture file, moving the progress
 * bar on the way, and counts its calls. Built as talvore-test-copy.so; as
 * talvore-test-fail.so, which writes the files and then reports failure; and
 * as talvore-test-half.so, which writes the sheet only and fails. */
#include "app/plugin/talvore_plugin.h"
#include "tests/plugins/testplugin.h"

#ifndef TEST_PLUGIN_RESULT
#define TEST_PLUGIN_RESULT 0
#endif

static int calls;

/* How many times import ran since the library was loaded. */
TALVORE_PLUGIN_EXPORT int talvore_test_calls(void) { return calls; }

static void set_progress(struct TalvoreProgress* progress, int position) {
    if (progress && progress->setPos) progress->setPos(progress->window, position);
}

int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile,
           struct TalvoreProgress* progress) {
    ++calls;
    if (!id || !*id || !sheetFile || !*sheetFile || !pictureFile || !*pictureFile) return 2;
    set_progress(progress, 30);
    if (!copy_with_suffix(*id, ".film", *sheetFile)) return 3;
#ifdef TEST_PLUGIN_HALF_PAIR
    return 5;
#endif
    set_progress(progress, 60);
    if (!copy_with_suffix(*id, ".jpg", *pictureFile)) return 4;
    /* Past the end of the range: the bar stops at its maximum. */
    set_progress(progress, 150);
    return TEST_PLUGIN_RESULT;
}

/* A test site plug-in: for the identifier "dir/name" it copies dir/name.film
 * to the sheet file and dir/name.jpg to the picture file, moving the progress
 * bar on the way, and counts its calls. Built as talvore-test-copy.so, and as
 * talvore-test-fail.so, which writes the files and then reports failure. */
#include "app/plugin/talvore_plugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef TEST_PLUGIN_RESULT
#define TEST_PLUGIN_RESULT 0
#endif

static int calls;

/* How many times import ran since the library was loaded. */
TALVORE_PLUGIN_EXPORT int talvore_test_calls(void) { return calls; }

static int copy_file(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    if (!in) return 0;
    FILE* out = fopen(to, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    char buffer[65536];
    size_t got;
    int ok = 1;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (fwrite(buffer, 1, got, out) != got) ok = 0;
    }
    if (ferror(in)) ok = 0;
    fclose(in);
    if (fclose(out) != 0) ok = 0;
    return ok;
}

static int copy_with_suffix(const char* id, const char* suffix, const char* to) {
    const size_t size = strlen(id) + strlen(suffix) + 1;
    char* from = malloc(size);
    if (!from) return 0;
    snprintf(from, size, "%s%s", id, suffix);
    const int ok = copy_file(from, to);
    free(from);
    return ok;
}

static void set_progress(struct TalvoreProgress* progress, int position) {
    if (progress && progress->setPos) progress->setPos(progress->window, position);
}

int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile,
           struct TalvoreProgress* progress) {
    ++calls;
    if (!id || !*id || !sheetFile || !*sheetFile || !pictureFile || !*pictureFile) return 2;
    set_progress(progress, 30);
    if (!copy_with_suffix(*id, ".film", *sheetFile)) return 3;
    set_progress(progress, 60);
    if (!copy_with_suffix(*id, ".jpg", *pictureFile)) return 4;
    /* Past the end of the range: the bar stops at its maximum. */
    set_progress(progress, 150);
    return TEST_PLUGIN_RESULT;
}

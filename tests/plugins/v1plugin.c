/* A plug-in written for the first version of the interface,
 * talvore-test-v1.so: it knows a progress structure of two members only and
 * exports no error text. For the identifier "<ms> <dir/name>" it moves the
 * bar to 50, waits <ms> milliseconds, copies the film and moves the bar to
 * 100. Its own declarations stand in for the first version's header. */
#include "tests/plugins/testplugin.h"

#define V1_EXPORT __attribute__((visibility("default")))

struct TalvoreProgress {
    void* window;
    void (*setPos)(void* window, int position);
};

#include <stdatomic.h>

static atomic_int finished;

/* How many calls ran to their end. */
V1_EXPORT int talvore_test_v1_finished(void) { return finished; }

V1_EXPORT int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile,
                     struct TalvoreProgress* progress) {
    int milliseconds = 0, used = 0;
    if (sscanf(*id, "%d %n", &milliseconds, &used) != 1) return 2;
    progress->setPos(progress->window, 50);
    sleep_ms(milliseconds);
    const char* source = *id + used;
    const int ok = copy_with_suffix(source, ".film", *sheetFile) && copy_with_suffix(source, ".jpg", *pictureFile);
    progress->setPos(progress->window, 100);
    ++finished;
    return ok ? 0 : 3;
}

/* A slow test site plug-in, talvore-test-slow.so. The identifier
 * "<steps> <ms> <ignore> <dir/name>" makes it work in <steps> steps of <ms>
 * milliseconds, moving the bar after each, and then copy the film as the
 * copying plug-in does. Before each step it asks whether the user wants it
 * to stop and, unless <ignore> is 1, returns 9 at once when so. The test
 * reads what it did through the talvore_test_slow_* exports. */
#include "app/plugin/talvore_plugin.h"
#include "tests/plugins/testplugin.h"

#include <stdatomic.h>

static atomic_int calls;
static atomic_int running;
static atomic_int steps_done;
static atomic_int saw_cancel;

TALVORE_PLUGIN_EXPORT int talvore_test_slow_calls(void) { return calls; }
TALVORE_PLUGIN_EXPORT int talvore_test_slow_running(void) { return running; }
TALVORE_PLUGIN_EXPORT int talvore_test_slow_steps(void) { return steps_done; }
TALVORE_PLUGIN_EXPORT int talvore_test_slow_saw_cancel(void) { return saw_cancel; }

static int work(const char* id, const char* sheet, const char* picture, struct TalvoreProgress* progress) {
    int steps = 0, milliseconds = 0, ignore = 0, used = 0;
    if (sscanf(id, "%d %d %d %n", &steps, &milliseconds, &ignore, &used) != 3 || steps <= 0) return 2;
    for (int step = 1; step <= steps; ++step) {
        if (progress->cancelled(progress->window)) {
            saw_cancel = 1;
            if (!ignore) return 9;
        }
        sleep_ms(milliseconds);
        steps_done = step;
        progress->setPos(progress->window, step * 100 / steps);
    }
    const char* source = id + used;
    if (!copy_with_suffix(source, ".film", sheet) || !copy_with_suffix(source, ".jpg", picture)) return 3;
    return 0;
}

int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile,
           struct TalvoreProgress* progress) {
    ++calls;
    steps_done = 0;
    running = 1;
    saw_cancel = 0;
    const int result = work(*id, *sheetFile, *pictureFile, progress);
    running = 0;
    return result;
}

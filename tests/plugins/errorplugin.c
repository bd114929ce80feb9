/* A test site plug-in that says why it failed, talvore-test-error.so. By
 * identifier: "fail <text>" fails with that text; "fail-null" and
 * "fail-empty" fail with no text and an empty one; "wait <text>" waits until
 * the user asks it to stop (10 s at most) and then fails with the text;
 * "ok <dir/name>" copies the film and succeeds, while its text would still
 * say something. */
#include "app/plugin/talvore_plugin.h"
#include "tests/plugins/testplugin.h"

static char error_text[512];
static int error_is_null;
static int error_calls;

/* How many times the host asked for the text. */
TALVORE_PLUGIN_EXPORT int talvore_test_error_calls(void) { return error_calls; }

const char* import_error(void) {
    ++error_calls;
    return error_is_null ? NULL : error_text;
}

static int fail_with(const char* text) {
    snprintf(error_text, sizeof error_text, "%s", text);
    return 3;
}

int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile,
           struct TalvoreProgress* progress) {
    const char* request = *id;
    error_is_null = 0;
    snprintf(error_text, sizeof error_text, "%s", "no failure: never shown");
    if (strncmp(request, "fail ", 5) == 0) return fail_with(request + 5);
    if (strcmp(request, "fail-empty") == 0) return fail_with("");
    if (strcmp(request, "fail-null") == 0) {
        error_is_null = 1;
        return 3;
    }
    if (strncmp(request, "wait ", 5) == 0) {
        for (int waited = 0; waited < 10000 && !progress->cancelled(progress->window); waited += 5) sleep_ms(5);
        return fail_with(request + 5);
    }
    if (strncmp(request, "ok ", 3) == 0) {
        const char* source = request + 3;
        if (!copy_with_suffix(source, ".film", *sheetFile) || !copy_with_suffix(source, ".jpg", *pictureFile))
            return fail_with("cannot copy");
        return 0;
    }
    return fail_with("unknown request");
}

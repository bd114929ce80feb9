/* A test site plug-in of interface version 3, talvore-test-search.so: it
 * searches, takes a key and fetches films as the copying plug-in does (the
 * identifier "dir/name"). Its settings live in the current directory, as a
 * real site's do:
 * - testsearch.films: the films its search reports, one "id<TAB>title" a
 *   line, in that order, whatever the words;
 * - testsearch.conf: "need-key" makes search and import answer
 *   TALVORE_NEEDS_KEY until a line "key=..." is there; set_key accepts the
 *   key "bonne-cle" and writes that line, and refuses any other.
 * The key "cle-tardive" is accepted late: set_key waits for the user's
 * cancel, then keeps the key all the same, as a site's answer that came in
 * as "Annuler" was pressed.
 * The words "lent" make the search wait, step by step, until the user asks
 * it to stop (10 s at most); "panne" makes it fail with a text. */
#include "app/plugin/talvore_plugin.h"
#include "tests/plugins/testplugin.h"

#include <stdatomic.h>

static atomic_int search_calls;
static atomic_int searching;
static atomic_int saw_cancel;
static atomic_int set_key_calls;
static char error_text[256];

TALVORE_PLUGIN_EXPORT int talvore_test_search_calls(void) { return search_calls; }
TALVORE_PLUGIN_EXPORT int talvore_test_search_running(void) { return searching; }
TALVORE_PLUGIN_EXPORT int talvore_test_search_saw_cancel(void) { return saw_cancel; }
TALVORE_PLUGIN_EXPORT int talvore_test_search_set_key_calls(void) { return set_key_calls; }

static int fail_with(int result, const char* text) {
    snprintf(error_text, sizeof error_text, "%s", text);
    return result;
}

const char* import_error(void) { return error_text[0] ? error_text : NULL; }

const char* key_prompt(void) { return "Clé du site de test"; }

/* Whether the settings ask for a key that is not there yet. */
static int lacks_key(void) {
    FILE* conf = fopen("testsearch.conf", "r");
    if (!conf) return 0;
    char line[256];
    int need = 0, have = 0;
    while (fgets(line, sizeof line, conf)) {
        if (strncmp(line, "need-key", 8) == 0) need = 1;
        if (strncmp(line, "key=", 4) == 0) have = 1;
    }
    fclose(conf);
    return need && !have;
}

int set_key(const char* key, struct TalvoreProgress* progress) {
    ++set_key_calls;
    error_text[0] = 0;
    progress->setPos(progress->window, 50);
    if (key && strcmp(key, "cle-tardive") == 0)
        for (int step = 0; step < 1000 && !progress->cancelled(progress->window); ++step) sleep_ms(10);
    else if (!key || strcmp(key, "bonne-cle") != 0) return fail_with(TALVORE_NEEDS_KEY, "Clé refusée par le site de test");
    FILE* conf = fopen("testsearch.conf", "a");
    if (!conf) return fail_with(3, "Impossible d'écrire testsearch.conf");
    fprintf(conf, "key=%s\n", key);
    return fclose(conf) == 0 ? 0 : fail_with(3, "Impossible d'écrire testsearch.conf");
}

static int wait_for_cancel(struct TalvoreProgress* progress) {
    for (int step = 0; step < 1000; ++step) {
        if (progress->cancelled(progress->window)) {
            saw_cancel = 1;
            return 9;
        }
        progress->setPos(progress->window, step % 100);
        sleep_ms(10);
    }
    return 0;
}

static int run_search(const char* words, TalvoreFoundFunction found, void* context,
                      struct TalvoreProgress* progress) {
    error_text[0] = 0;
    if (lacks_key()) return fail_with(TALVORE_NEEDS_KEY, "Le site de test veut sa clé");
    if (strstr(words, "panne")) return fail_with(5, "Le site de test est en panne");
    if (strstr(words, "lent") && wait_for_cancel(progress) != 0) return 9;
    FILE* films = fopen("testsearch.films", "r");
    if (!films) return 0;
    char line[1024];
    while (fgets(line, sizeof line, films)) {
        line[strcspn(line, "\r\n")] = 0;
        char* tab = strchr(line, '\t');
        if (!tab) continue;
        *tab = 0;
        found(context, line, tab + 1);
    }
    fclose(films);
    progress->setPos(progress->window, 100);
    return 0;
}

int search(const char* words, TalvoreFoundFunction found, void* context, struct TalvoreProgress* progress) {
    ++search_calls;
    saw_cancel = 0;
    searching = 1;
    const int result = run_search(words, found, context, progress);
    searching = 0;
    return result;
}

int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile,
           struct TalvoreProgress* progress) {
    error_text[0] = 0;
    if (lacks_key()) return fail_with(TALVORE_NEEDS_KEY, "Le site de test veut sa clé");
    progress->setPos(progress->window, 50);
    if (!copy_with_suffix(*id, ".film", *sheetFile) || !copy_with_suffix(*id, ".jpg", *pictureFile))
        return fail_with(3, "Film inconnu du site de test");
    return 0;
}

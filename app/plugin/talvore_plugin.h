/*
 * Talvore site plug-ins.
 *
 * A site plug-in is a shared library named after its site: the index line
 * "mysite<TAB>1234<TAB>SOME TITLE" is fetched by mysite.so, looked for first
 * in the directory of the program, then in the installed plug-in folder
 * (`pkg-config --variable=plugindir talvore-plugin`), then by the system's
 * library search. docs/plugins.md tells the whole interface. Site
 * names that could point anywhere else (empty, ".", "..", or holding "/",
 * "\" or a NUL byte) are never loaded.
 *
 * The library exports one function, `import`, which Talvore calls on a
 * worker thread when the user double-clicks a film; the window stays alive
 * meanwhile and the user may cancel. Given the film's identifier, it writes
 * two files: the film sheet (eight lines of text: the title first) and the
 * cover picture (a JPEG file), under the two names it is given, and returns
 * 0. The names lie in a private folder made for the call in the start-up
 * directory (for example ".talvore-call-Xy12Ab/temp.film"); the start-up
 * directory itself is the process's current directory. Talvore renames them over
 * temp.film and temp.jpg only when the call returns 0, and removes them
 * otherwise, so a plug-in that fails half-way never spoils the last good film.
 *
 * Each text argument is the address of a pointer to NUL-terminated bytes.
 * Text is UTF-8 or, for older files, Windows-1252. None of the pointers, nor
 * `progress`, may be kept after the call returns. One call runs at a time.
 *
 * Version 1 plug-ins read only `window` and `setPos`; they keep working.
 * Version 2 adds, after them:
 * - `cancelled`: non-zero once the user asked to stop. Poll it between steps
 *   (and from a network library's progress callback) and return non-zero
 *   soon after it says so; once it has, whatever the call returns, the
 *   files are dropped. The host always passes the whole structure.
 * - the optional export `import_error`: after a non-zero result, a short
 *   text for the user in UTF-8 (or NULL for none). Talvore asks for it on
 *   the thread of the call, right after `import` returns, and shows it in a
 *   message box, except after a cancel the user asked for. The text must
 *   stay valid until the next call into the library. Without this export a
 *   failure stays silent.
 *
 * Version 3 adds three optional exports and one result:
 * - `search`: the site's own search for the words as the user typed them
 *   (UTF-8). Each film found is reported through `found`, on the call's
 *   thread, with the site's identifier and the title to show (UTF-8, valid
 *   during the callback only). Returns 0 when the search ran, even if it
 *   found nothing.
 * - `key_prompt`: what the site needs from the user, in French, or NULL.
 * - `set_key`: checks the key with the site and keeps it for later calls;
 *   0 when accepted.
 * - `TALVORE_NEEDS_KEY` (2), a result of `import`, `search` or `set_key`: the
 *   site needs a key the user has not given, or refused the one given.
 * `import_error` gives the text after a non-zero result of any of the three
 * calls. One call runs at a time, on the worker thread, with the same
 * progress and cancel rules as `import`.
 *
 * Version 4 adds two optional exports, for a film `import` can fetch:
 * - `artwork`: every picture the site has of the film, best first, in the
 *   order the plug-in would choose among them. Each is reported through
 *   `found`, on the call's thread, with its kind ("poster" or "fanart", a
 *   backdrop), an identifier of the plug-in's own that `fetch_artwork` takes
 *   back, a short French label for the user (UTF-8, for example
 *   "fr · 2000×3000 · 5,6 (12 votes)" or "sans texte · 1400×2100") and its
 *   size in pixels (0 when unknown). The texts are valid during the callback
 *   only.
 * - `fetch_artwork`: writes one picture of the film as a JPEG file under the
 *   name given (in the call's private folder, as for `import`): a small one
 *   when `thumbnail` is non-zero (about 185 pixels wide for a poster, 300 for
 *   a backdrop), the whole picture otherwise.
 * Both return 0 on success; results, cancel and `import_error` work as for
 * the other calls, on the same worker thread, one call at a time.
 *
 * Build with -fvisibility=hidden and mark the exports with
 * TALVORE_PLUGIN_EXPORT so that they are the library's only exports.
 */
#ifndef TALVORE_PLUGIN_H
#define TALVORE_PLUGIN_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TALVORE_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define TALVORE_PLUGIN_EXPORT
#endif

#define TALVORE_PLUGIN_ABI_VERSION 4

/* Result of import, search or set_key (version 3): the site needs a key the
 * user has not given, or refused it. */
#define TALVORE_NEEDS_KEY 2

/* The progress bar and the cancel request, valid during the call. */
struct TalvoreProgress {
    void* window;
    void (*setPos)(void* window, int position); /* 0..100, from any thread */
    int (*cancelled)(void* window);             /* version 2: non-zero once the user asked to stop */
};

/* The entry point every plug-in exports, and its type for dlsym. */
typedef int (*TalvoreImportFunction)(const char* const* id, const char* const* sheetFile,
                                     const char* const* pictureFile, struct TalvoreProgress* progress);

/* The optional error text (version 2), and its type for dlsym. */
typedef const char* (*TalvoreImportErrorFunction)(void);

/* Version 3: called once per film found, on the call's thread; both texts
 * UTF-8, valid during the call only. */
typedef void (*TalvoreFoundFunction)(void* context, const char* id, const char* title);

/* The optional version-3 exports, and their types for dlsym. */
typedef int (*TalvoreSearchFunction)(const char* words, TalvoreFoundFunction found, void* context,
                                     struct TalvoreProgress* progress);
typedef const char* (*TalvoreKeyPromptFunction)(void);
typedef int (*TalvoreSetKeyFunction)(const char* key, struct TalvoreProgress* progress);

/* Version 4: called once per picture of the film, on the call's thread;
 * `kind` is "poster" or "fanart", the texts UTF-8, valid during the call only. */
typedef void (*TalvoreArtworkFunction)(void* context, const char* kind, const char* artworkId,
                                       const char* label, int width, int height);

/* The optional version-4 exports, and their types for dlsym. */
typedef int (*TalvoreArtworkListFunction)(const char* const* id, TalvoreArtworkFunction found, void* context,
                                          struct TalvoreProgress* progress);
typedef int (*TalvoreFetchArtworkFunction)(const char* const* id, const char* const* artworkId, int thumbnail,
                                           const char* const* pictureFile, struct TalvoreProgress* progress);

TALVORE_PLUGIN_EXPORT int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile, struct TalvoreProgress* progress);
TALVORE_PLUGIN_EXPORT const char* import_error(void);
TALVORE_PLUGIN_EXPORT int search(const char* words, TalvoreFoundFunction found, void* context, struct TalvoreProgress* progress);
TALVORE_PLUGIN_EXPORT const char* key_prompt(void);
TALVORE_PLUGIN_EXPORT int set_key(const char* key, struct TalvoreProgress* progress);
TALVORE_PLUGIN_EXPORT int artwork(const char* const* id, TalvoreArtworkFunction found, void* context,
                                  struct TalvoreProgress* progress);
TALVORE_PLUGIN_EXPORT int fetch_artwork(const char* const* id, const char* const* artworkId, int thumbnail,
                                        const char* const* pictureFile, struct TalvoreProgress* progress);

#ifdef __cplusplus
}
#endif

#endif /* TALVORE_PLUGIN_H */

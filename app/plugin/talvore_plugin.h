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
 * 0. The names are scratch names in the start-up directory (for example
 * ".temp-1234.film" and ".temp-1234.jpg"); Talvore renames them over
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
 * Build with -fvisibility=hidden and mark `import` (and `import_error`) with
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

#define TALVORE_PLUGIN_ABI_VERSION 2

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

TALVORE_PLUGIN_EXPORT int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile, struct TalvoreProgress* progress);
TALVORE_PLUGIN_EXPORT const char* import_error(void);

#ifdef __cplusplus
}
#endif

#endif /* TALVORE_PLUGIN_H */

/*
 * Talvore site plug-ins.
 *
 * A site plug-in is a shared library named after its site: the index line
 * "mysite<TAB>1234<TAB>SOME TITLE" is fetched by mysite.so, looked for first
 * in the directory of the program, then by the system's library search. Site
 * names that could point anywhere else (empty, ".", "..", or holding "/",
 * "\" or a NUL byte) are never loaded.
 *
 * The library exports one function, `import`, which Talvore calls on its user
 * interface thread when the user double-clicks a film; the window waits for
 * it to return. Given the film's identifier, it writes two files: the film
 * sheet (eight lines of text: the title first) and the cover picture (a JPEG
 * file), under the two names it is given, and returns 0. Any other result
 * means failure: Talvore then reads nothing and says nothing, so a plug-in
 * reports its own failures if it wants them known.
 *
 * Each text argument is the address of a pointer to NUL-terminated bytes.
 * Text is UTF-8 or, for older files, Windows-1252. None of the pointers, nor
 * `progress`, may be kept after the call returns.
 *
 * Build with -fvisibility=hidden and mark `import` with TALVORE_PLUGIN_EXPORT
 * so that it is the library's only export.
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

/* The progress bar, valid during the call. */
struct TalvoreProgress {
    void* window;
    void (*setPos)(void* window, int position); /* 0..100 */
};

/* The entry point every plug-in exports, and its type for dlsym. */
typedef int (*TalvoreImportFunction)(const char* const* id, const char* const* sheetFile,
                                     const char* const* pictureFile, struct TalvoreProgress* progress);

TALVORE_PLUGIN_EXPORT int import(const char* const* id, const char* const* sheetFile, const char* const* pictureFile, struct TalvoreProgress* progress);

#ifdef __cplusplus
}
#endif

#endif /* TALVORE_PLUGIN_H */

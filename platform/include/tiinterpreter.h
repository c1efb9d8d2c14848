/*
 * tiinterpreter.h - the device's text interpreter as the textdb module uses it.
 *
 * On the device the text interpreter is a closed library. This header declares
 * the two calls the textdb Lua module makes, and the setup calls of our small
 * stand-in (libtiinterpreter.so) that lets the module build, run and be tested
 * off the device.
 *
 * The stand-in holds one text file in memory: texts per language, looked up by
 * key in the language chosen last. The file format is described in
 * platform/tiinterpreter/texts-format.md. When no file has been loaded, the
 * first lookup or language choice loads the file of the build: by default
 * share/tiinterpreter/texts.tdb of the prefix the library lies in (found
 * from the library's own folder; the build tree holds a copy of the sample
 * texts there), or a path fixed with TIINTERPRETER_TEXTS in CMake.
 *
 * Nothing here is thread-safe. The header compiles as C99 and as C++.
 */
#ifndef TIINTERPRETER_H
#define TIINTERPRETER_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The text of `key` in the current language, or null when the language has
 * no such key, when `key` is null, or when no text file could be loaded. The
 * text belongs to the library and stays valid until the next call of
 * TI_Interpreter_LoadTexts or TI_Interpreter_Unload. */
const char *TI_Interpreter_LookupDBField(const char *key);

/* Makes `language` (a section name of the text file, e.g. "de") the language
 * of later lookups. Returns 0 when the text file has that language, -1
 * otherwise (also for null, or when no text file could be loaded); the
 * current language then stays as it was. */
int TI_Interpreter_SetLanguage(const char *language);

/* Setup calls of the stand-in (not made by the textdb module). */

/* Replaces the texts in memory by those of the file at `path` (null: the file
 * of the build, as above). The current language becomes the file's first one.
 * Returns 0 on success; -1 when the file cannot be read or memory runs out;
 * -2 when the file does not follow the format. On failure the texts and the
 * language held before stay as they were. */
int TI_Interpreter_LoadTexts(const char *path);

/* Releases the texts in memory; the next lookup loads the file of the build. */
void TI_Interpreter_Unload(void);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif

/*
 * Reads a film sheet as text into a fixed array of lines; the one-call form opens the file, reads
 * it and turns a CFileException into false.
 */
#include "app/sheet/sheetfile.h"

bool OpenSheetFile(const CString& fileName, CStdioFile& sheet) {
    return sheet.Open(fileName, CStdioFile::modeRead | CStdioFile::typeText) != FALSE;
}

SheetLines ReadSheetLines(CStdioFile& sheet) {
    SheetLines lines;
    for (CString& line : lines) {
        if (!sheet.ReadString(line)) break;
    }
    return lines;
}

bool ReadSheetFile(const CString& fileName, SheetLines& lines) {
    CStdioFile sheet;
    if (!OpenSheetFile(fileName, sheet)) return false;
    try {
        // The assignment happens only once the read has returned, so an exception leaves the
        // caller's lines untouched.
        lines = ReadSheetLines(sheet);
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

#pragma once
// Text rules of the command line: case mapping, the two document-download normalisations
// and the device id cut from the command suffix.

#include <QString>

namespace zldr {

// Only 'a'..'z' change; every other character stays as sent.
QString AsciiUpper(const QString& text);

struct NormalisedCommand {
    QString line;
    bool documentExtras = false;  // the line started with "NEW_DOC_HEADER_1_"
};

// "NEW_DOC_HEADER_1_X" -> "NEW_DOC_HEADER_X" with the extras flag;
// "ABCDNEW_DOC_HEADER_1_X" -> "ABCDNEW_DOC_HEADER_X" without it.
NormalisedCommand NormaliseCommandLine(const QString& line);

// One cut keeps the text after the first '_' (the whole text when there is none).
QString CutAtUnderscore(const QString& text, int cuts);

// The device id carried after the command word, by the number of cuts of its command;
// empty for commands that carry none here.
QString DeviceIdFromSuffix(const QString& commandLine);

// Position rules of the dispatch table, on the first occurrence of text.
inline bool StartsWithFirst(const QString& line, const QString& text) {
    return line.indexOf(text) == 0;
}
inline bool OccursAt5(const QString& line, const QString& text) {
    return line.indexOf(text) == 4;
}

}  // namespace zldr

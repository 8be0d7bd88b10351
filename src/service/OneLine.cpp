/*
 * Copies the text, writing a blank at the first break character of a run and dropping the others:
 * "a\r\n\nb" becomes "a b".
 */
#include "service/OneLine.h"

std::string oneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    for (char c : text) {
        const bool lineBreak = c == '\r' || c == '\n';
        if (lineBreak && !inBreak)
            out += ' ';
        else if (!lineBreak)
            out += c;
        inBreak = lineBreak;
    }
    return out;
}

// Device documents of realistic shape for the benchmarks.
#pragma once

#include "Simulator.h"

#include <string>
#include <vector>

// A device document of about 3 KB: the simulator's tags plus the kind of extra markup real
// firmware carries (status blocks, comments, attributes) before them.
inline std::string withStatusMarkup(const std::string& doc)
{
    std::string extra = "<status>\r\n";
    for (int i = 0; extra.size() + doc.size() < 3000; ++i) {
        const std::string n = std::to_string(i);
        extra += "<!-- channel " + n + " --><ch id=\"" + n + "\"><alarm" + n + ">0</alarm" + n
            + "><u" + n + ">V</u" + n + "><r" + n + ">" + n + "</r" + n + "></ch>\r\n";
    }
    extra += "</status>\r\n";
    return extra + doc;
}

// About 1 MB: markup-dense filler before the same tags, so every look-up crosses it.
inline std::string withLogFiller(const std::string& doc)
{
    std::string filler;
    const std::string piece = "<p><b>log</b> <i>entry</i> <a href=\"/l\">x</a></p>\r\n";
    while (filler.size() < (1 << 20))
        filler += piece;
    return filler + doc;
}

inline std::string meterDocument3k()
{
    return withStatusMarkup(sim::meterDocument(1234.5, 1765870000));
}

inline std::string meterDocument1m()
{
    return withLogFiller(meterDocument3k());
}

inline std::string gatewayDocument3k()
{
    return withStatusMarkup(sim::rfDocument(1234.5, 1765870000));
}

inline std::string gatewayDocument1m()
{
    return withLogFiller(gatewayDocument3k());
}

// The 59 tag names of one sensor meter poll, in the order the poll asks for them.
inline std::vector<std::string> meterPollTags()
{
    std::vector<std::string> tags;
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        for (const char* prefix : { "n", "t", "min", "max", "l", "h", "s" })
            tags.push_back(prefix + n);
    }
    tags.insert(tags.end(), { "date", "time", "fw" });
    return tags;
}

// Reading an exposition back in tests: its samples sorted, and its families' comments checked.
#pragma once

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The sample lines, sorted.
inline std::vector<std::string> sortedSamples(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// "" when every sample's family has its # HELP and # TYPE before it, else the first line
// without them.
inline std::string sampleWithoutFamily(const std::string& text)
{
    std::set<std::string> help, type;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# HELP ", 0) == 0)
            help.insert(line.substr(7, line.find(' ', 7) - 7));
        else if (line.rfind("# TYPE ", 0) == 0)
            type.insert(line.substr(7, line.find(' ', 7) - 7));
        else {
            std::string name = line.substr(0, line.find_first_of("{ "));
            for (const char* suffix : { "_bucket", "_sum", "_count" }) {
                const std::string s = suffix;
                if (!type.count(name) && name.size() > s.size()
                    && name.compare(name.size() - s.size(), s.size(), s) == 0)
                    name.erase(name.size() - s.size());
            }
            if (!help.count(name) || !type.count(name))
                return line;
        }
    }
    return {};
}

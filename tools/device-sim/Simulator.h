// A simulated RF gateway and sensor meter: the documents they serve and how they misbehave.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Fault {
    None,
    NotFound,
    Redirect,
    Auth,
    Slow,
    Silent,
    Reset,
    Http10,
    BadChunk,
    Drip, // a valid answer, one byte a second
    Endless, // a close-delimited body that never ends
    EndlessChunked, // chunks without end
    HeadersForever, // header lines without end
    ContinueForever, // interim 100 answers without end
    CrlfAfterBody, // a stray CR LF after each answer
    Blackhole, // a listener that never accepts, its queue full: connects get no answer
};

// The fault's name as the command line takes it ("404", "drip", ...), or nullopt.
std::optional<Fault> parseFault(const std::string& name);
// "none, 404, redirect, ...", for the usage text.
std::string faultNames();

// Documents at `seconds` since the simulator started, `now` the wall clock for date and time.
// `index` tells the devices of one kind apart: each index has its own curves and plug pattern,
// and index 0 is the single device the demo, the tests and the screenshots have always shown.
std::string rfDocument(double seconds, long now, int index = 0);
std::string meterDocument(double seconds, long now, int index = 0);

// A change the control file asks of one device's document: a tag's text replaced (added when
// the document has no such tag), or the tag removed (no text).
struct TagOverride {
    std::string tag;
    std::optional<std::string> text;
};
std::string withOverrides(std::string document, const std::vector<TagOverride>& overrides);

// A tag's text in the control file that the device replaces by the time it answers (seconds
// since 1970, with milliseconds).
inline constexpr const char* kServeTimeText = "@now";

// What a control file says of one device ("LABEL INDEX TAG=TEXT", "LABEL INDEX -TAG",
// "LABEL INDEX silent", one a line, the text raw bytes to the line's end).
struct DeviceControl {
    std::vector<TagOverride> overrides;
    bool silent = false;
};
// label ("meter", "gateway", "rf") and index as the devices were made; lines that name no such
// device or say nothing known are passed over.
DeviceControl controlFor(const std::string& controlText, const std::string& label, int index);

// What a device does with one request.
struct Answer {
    std::string bytes {};
    bool close = false; // close after sending
    bool reset = false; // reset instead of answering
    bool silent = false; // never answer
    int delayMs = 0;
    int byteDelayMs = 0; // when set, the bytes go out one at a time, this far apart
    std::string repeatForever {}; // sent again and again after the bytes, until the client goes
};
Answer answer(const std::string& request, const std::string& document, Fault fault);

} // namespace sim

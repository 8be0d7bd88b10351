/*
 * Parses the configuration text line by line and finds and reads the password file. Reader handles
 * the syntax, the sections and repeated keys, and passes each value to a ConfigBuilder, which
 * judges it; the first fault from either ends the reading. parseConfig turns that fault into a
 * message with file and line. loadConfig adds the file access: it reads the text, parses it and
 * then tries the password file.
 */
#include "mqtt/Config.h"

#include "mqtt/ConfigBuilder.h"
#include "mqtt/HomeAssistant.h"
#include "mqtt/KindParts.h"
#include "service/CappedFile.h"
#include "service/HostPort.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A configuration file is a few kilobytes; anything far past that is not one.
constexpr size_t kMaxConfigBytes = 4 << 20;
constexpr size_t kMaxPasswordBytes = 4096;
// Where systemd's LoadCredential= reads a credential from.
constexpr const char* kCredentialStore = "/etc/credstore";
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
// negative and count as below 0x20. A tab inside a value is a control character too.
bool hasControl(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A value: a double-quoted text taken as it stands, or the text up to a ';' or '#' that follows
// a blank (so "Meter #2" needs quotes). nullopt when a quote is not closed or text follows it.
std::optional<std::string> valueOf(std::string_view raw)
{
    raw = trimmed(raw);
    // There are no escapes: the next quote closes the text. '"Meter #2" ; hall' gives 'Meter #2',
    // and blanks inside the quotes stay.
    if (!raw.empty() && raw.front() == '"') {
        const size_t close = raw.find('"', 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view rest = trimmed(raw.substr(close + 1));
        if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
            return std::nullopt;
        return std::string(raw.substr(1, close - 1));
    }
    // 'key = # note' is an empty value with a comment, not the value '# note'.
    if (!raw.empty() && (raw.front() == ';' || raw.front() == '#'))
        return std::string();
    // Starts at 1 because index 0 is settled above and the test looks at the character before.
    // 'a#b # c' gives 'a#b': the first '#' follows no blank.
    for (size_t i = 1; i < raw.size(); ++i) {
        if ((raw[i] == ';' || raw[i] == '#') && isBlank(raw[i - 1]))
            return std::string(trimmed(raw.substr(0, i)));
    }
    return std::string(raw);
}

// "[mqtt], [meter:ID], [gateway:ID]" with `last` before the last one.
std::string sectionList(std::string_view last)
{
    return "[mqtt], " + joinDeviceKindNames("[", ":ID]", ", ", last);
}

// Serves for one text: the sections and keys seen pile up, and read moves the configuration out of
// the builder. Syntax faults are kept in failure_, those of the values in the builder, and fault()
// looks at both.
class Reader {
public:
    Result<BridgeConfig, ConfigFault> read(std::string_view text)
    {
        // A UTF-8 byte order mark would otherwise stand before the first line's text, and a '['
        // there would not be seen as a header.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        int lineNo = 0;
        size_t from = 0;
        // A last line without a line end is read as well, and a final line end adds no empty line:
        // 'a\nb' and 'a\nb\n' both count 2 lines.
        while (from < text.size() && !fault()) {
            size_t to = text.find('\n', from);
            if (to == std::string_view::npos)
                to = text.size();
            std::string_view line = text.substr(from, to - from);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ++lineNo;
            readLine(lineNo, line);
            from = to + 1;
        }
        // The closing checks need the whole file, so they run only when each line was accepted.
        if (!fault())
            builder_.finish(lineNo);
        if (fault())
            return *fault();
        return std::move(builder_).config();
    }

private:
    enum class Section { None, Mqtt, Device };

    void fail(int line, std::string key, std::string problem)
    {
        // Keeps the first fault.
        if (!failure_)
            failure_ = ConfigFault { line, std::move(key), std::move(problem), std::nullopt, {} };
    }

    const std::optional<ConfigFault>& fault() const
    {
        return failure_ ? failure_ : builder_.fault();
    }

    void readLine(int no, std::string_view line)
    {
        // Comes before the comment test, so a comment with broken UTF-8 is a fault too.
        if (!validUtf8(line))
            return fail(no, "", "not UTF-8 text");
        const std::string_view t = trimmed(line);
        if (t.empty() || t.front() == ';' || t.front() == '#')
            return;
        if (t.front() == '[')
            return readSection(no, t);
        // Splits at the first '=', so 'name = a=b' has the value 'a=b'.
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos)
            return fail(no, std::string(trimmed(t.substr(0, 40))), "not a 'key = value' line");
        const std::string key(trimmed(t.substr(0, eq)));
        if (key.empty())
            return fail(no, "", "a value without a key");
        const auto value = valueOf(t.substr(eq + 1));
        if (!value)
            return fail(no, key, "a quoted value must end with '\"' and only a comment may follow");
        if (hasControl(*value))
            return fail(no, key, "control characters in the value");
        if (section_ == Section::None)
            return fail(no, key, "a key before the first section (" + sectionList(" or ") + ")");
        // The section's name is part of the entry, so two devices may each have an 'address' while
        // one section may not have two.
        const std::string scope = sectionName_ + "." + key;
        if (!seenKeys_.insert(scope).second)
            return fail(no, key, "given twice in [" + sectionName_ + "]");
        if (section_ == Section::Mqtt)
            builder_.mqttKey(no, key, *value);
        else
            builder_.deviceKey(no, key, *value);
    }

    void readSection(int no, std::string_view t)
    {
        size_t close = t.find(']');
        if (close == std::string_view::npos)
            return fail(no, "", "a section header must end with ']'");
        const std::string_view rest = trimmed(t.substr(close + 1));
        if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
            return fail(no, "", "text after the section header");
        const std::string name(trimmed(t.substr(1, close - 1)));
        // Blanks just inside the brackets are gone by now, so '[ mqtt ]' repeats '[mqtt]'.
        if (!seenSections_.insert(name).second)
            return fail(no, "[" + name + "]", "section given twice");
        sectionName_ = name;
        if (name == "mqtt") {
            section_ = Section::Mqtt;
            return;
        }
        // Without a colon, npos makes substr take the whole name, so '[meter]' finds its row and
        // is refused by the colon test. 'meter:a:b' splits at the first colon, and the builder
        // then refuses the ID 'a:b'.
        const size_t colon = name.find(':');
        const DeviceKindRow* row = findDeviceKind(name.substr(0, colon));
        if (!row || colon == std::string::npos)
            return fail(no, "[" + name + "]", "unknown section (known: " + sectionList(", ") + ")");
        // A refused ID leaves its fault in the builder, which ends the loop before a key could
        // reach a device that was not added.
        builder_.device(no, row->kind, name.substr(colon + 1), "[" + name + "]");
        section_ = Section::Device;
    }

    ConfigBuilder builder_;
    std::optional<ConfigFault> failure_;
    Section section_ = Section::None;
    std::string sectionName_;
    std::set<std::string> seenSections_, seenKeys_;
};

} // namespace

Result<BridgeConfig, ConfigFault> readConfigLines(std::string_view text)
{
    return Reader().read(text);
}

ConfigResult parseConfig(std::string_view text, const std::string& fileName)
{
    if (text.size() > kMaxConfigBytes)
        return Failure { fileName + ": larger than " + std::to_string(kMaxConfigBytes >> 20)
            + " MiB: not a configuration file" };
    Result<BridgeConfig, ConfigFault> read = readConfigLines(text);
    if (read)
        return std::move(read).value();
    const ConfigFault& f = read.failure();
    return Failure { fileName + ":" + std::to_string(f.place) + ": "
        + (f.key.empty() ? "" : f.key + ": ") + f.problem
        + (f.related ? " on line " + std::to_string(*f.related) : "") + f.rest };
}

std::string credentialPath(const std::string& passwordFile)
{
    if (passwordFile.find('/') != std::string::npos)
        return passwordFile;
    // A variable that is set but empty counts as not set; otherwise the path would become '/' plus
    // the name.
    if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir)
        return std::string(dir) + "/" + passwordFile;
    // Outside the service: the credential systemd would hand it (a --check from a shell), or
    // else a file of that name in the working folder, as any other program reads a path.
    const std::string stored = std::string(kCredentialStore) + "/" + passwordFile;
    struct stat st { };
    return ::stat(stored.c_str(), &st) == 0 ? stored : passwordFile;
}

Result<std::string> readPasswordFile(const std::string& configured)
{
    const std::string path = credentialPath(configured);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Failure { path + ": cannot read the password file: " + std::strerror(errno) };
    // Type and mode are asked of the open descriptor, not of the path, so they belong to the very
    // file that is read below even if the path is replaced meanwhile.
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure { path + ": the password file is not a regular file" };
    }
    // Only the read bit for others counts; a file readable by its group is accepted.
    if (st.st_mode & S_IROTH) {
        ::close(fd);
        return Failure { path
            + ": the password file is readable by others: refusing to start (chmod o-r " + path
            + ")" };
    }
    // One byte more than allowed: a file of 4096 bytes fills 4096 and passes, a longer one reaches
    // 4097 and is told apart without reading the rest.
    std::string text(kMaxPasswordBytes + 1, '\0');
    size_t got = 0;
    // One read may return less than asked for, and a signal may interrupt it, so reading goes on
    // from where it got to.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // The limit is on the whole file, not on its first line.
    if (got > kMaxPasswordBytes)
        return Failure { path + ": the password file is longer than "
            + std::to_string(kMaxPasswordBytes) + " bytes" };
    text.resize(got);
    // Cuts at the first CR or LF, so 'secret\r\n' gives 'secret'. An empty first line gives an
    // empty password, not a failure.
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

ConfigResult loadConfig(const std::string& path)
{
    const Result<std::string> text = readCappedFile(path, kMaxConfigBytes);
    if (!text)
        return Failure { path + ": cannot read the configuration: " + text.message() };
    ConfigResult result = parseConfig(text.value(), path);
    // The password is read only to find out at start that it can be; the text is dropped and the
    // result keeps just the file's name. The message points at the line of the password_file key.
    if (result && !result->passwordFile.empty()) {
        const Result<std::string> password = readPasswordFile(result->passwordFile);
        if (!password)
            return Failure { path + ":" + std::to_string(result->passwordFileLine)
                + ": password_file: " + password.message() };
    }
    return result;
}

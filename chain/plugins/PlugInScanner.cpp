/*
 * Finds plug-in candidates and has each one loaded by a child validator process, whose XML result
 * file decides whether it enters the known list or the blacklist. scanForChanges and scanFiles
 * build entries and pass them to queue, which reads the time-out and hands runJob to the pool.
 * There startValidator launches children, processValidationList polls them, and finish turns each
 * outcome into a failure or into descriptions that runJob adds to the known list at the end.
 * m_mutex guards the failures, discoveries and current name shared by the scan thread and the
 * getters; listeners are called without it held.
 */
#include "chain/plugins/PlugInScanner.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/TranslatedText.h"
#include "core/xml/XmlReader.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmor
{
namespace
{
constexpr const char* resultDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr juce::int64 maximumResultBytes = 4 * 1024 * 1024;

// Only the first character after leading blanks counts: " Yes" and "1" are true, "no", "0" and an
// empty value are false. On an empty string, index 0 yields the terminator, which matches none of
// the letters.
bool isTrue(const juce::String& value)
{
    const auto first = value.trimStart()[0];
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

juce::PluginDescription descriptionOf(const juce::XmlElement& match)
{
    juce::PluginDescription d;
    d.name = match.getStringAttribute("name");
    d.descriptiveName = match.getStringAttribute("descriptiveName");
    d.pluginFormatName = match.getStringAttribute("pluginFormatName");
    d.category = match.getStringAttribute("category");
    d.manufacturerName = match.getStringAttribute("manufacturerName");
    d.version = match.getStringAttribute("version");
    d.fileOrIdentifier = match.getStringAttribute("fileOrIdentifier");
    d.lastFileModTime = juce::Time::fromISO8601(match.getStringAttribute("lastFileModTime"));
    d.lastInfoUpdateTime = juce::Time::fromISO8601(match.getStringAttribute("lastInfoUpdateTime"));
    d.uniqueId = match.getStringAttribute("uniqueId").getIntValue();
    d.isInstrument = isTrue(match.getStringAttribute("isInstrument"));
    d.numInputChannels = match.getStringAttribute("numInputChannels").getIntValue();
    d.numOutputChannels = match.getStringAttribute("numOutputChannels").getIntValue();
    d.hasSharedContainer = isTrue(match.getStringAttribute("hasSharedContainer"));
    return d;
}

juce::String channelTag(int inputs)
{
    switch (inputs)
    {
    case 1:
        return "[M]";
    case 2:
        return "[S]";
    case 6:
        return "[5.1]";
    case 8:
        return "[7.1]";
    default:
        return "[" + juce::String(inputs) + "]";
    }
}

// A private folder for one scan's result files, so no other user can plant or read one.
juce::File makeResultFolder()
{
    const char* base = std::getenv("TMPDIR");
    juce::String pattern = juce::String(base != nullptr && *base != 0 ? base : "/tmp") + "/zelvane-scan-XXXXXX";
    std::string buffer = pattern.toStdString();
    // mkdtemp writes the generated name over the six X characters, so it needs a writable buffer,
    // and the path must be read from that buffer afterwards, not from pattern.
    if (mkdtemp(buffer.data()) == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(buffer.c_str()));
}

// The validator and anything it started are one process group, killed together.
void killGroup(pid_t pid)
{
    // The negative id addresses the whole group. The guard matters because an id of 0 would make
    // this kill(0, ...), which signals the scanner's own process group.
    if (pid > 0)
        ::kill(-pid, SIGKILL);
}

// Kills the group first and collects the leader second: until waitpid has collected it, the
// leader's id cannot be reused, so the signal cannot reach an unrelated process. When the leader
// has already exited, this still ends children it left in its group. The wait is repeated when a
// signal interrupts it (EINTR).
void reap(pid_t pid)
{
    if (pid <= 0)
        return;
    killGroup(pid);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}
} // namespace

struct PlugInScanner::Job
{
    std::vector<ScanEntry> pending;
    double timeout = defaultTimeoutSeconds;
    juce::File folder;
    // Numbers the result files from PlugInValidation-1.xml on. runJob raises it after failed
    // starts too, so no two entries of a scan share a file.
    int attempt = 1;
};

PlugInScanner::PlugInScanner(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownList,
                             juce::File validator)
    : m_formats(formats), m_knownList(knownList), m_validator(std::move(validator))
{
    // Paths are kept by format index, so element i must go on belonging to getFormat(i). A format
    // added to the manager later has no element here, and getSearchPath answers with an empty path
    // for it.
    for (int i = 0; i < m_formats.getNumFormats(); ++i)
        m_searchPaths.push_back(m_formats.getFormat(i)->getDefaultLocationsToSearch());
}

PlugInScanner::~PlugInScanner()
{
    // The flag is set before the pool is stopped because runJob polls it and then kills its
    // running validators, instead of waiting for each to finish or time out.
    m_cancel = true;
    m_pool.stop();
}

juce::File PlugInScanner::defaultValidator()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("zelvane-plugin-validator");
}

juce::FileSearchPath PlugInScanner::getSearchPath(int formatIndex) const
{
    if (formatIndex < 0 || formatIndex >= getNumSearchPaths())
        return {};
    return m_searchPaths[static_cast<size_t>(formatIndex)];
}

void PlugInScanner::setSearchPath(int formatIndex, const juce::FileSearchPath& path)
{
    if (formatIndex >= 0 && formatIndex < getNumSearchPaths())
        m_searchPaths[static_cast<size_t>(formatIndex)] = path;
}

void PlugInScanner::setVstFileSearchPath(const juce::FileSearchPath& path)
{
    for (int i = 0; i < getNumSearchPaths(); ++i)
        if (m_formats.getFormat(i)->getName() == "VST3")
            m_searchPaths[static_cast<size_t>(i)] = path;
}

juce::String PlugInScanner::getCurrentName() const
{
    std::lock_guard lock(m_mutex);
    return m_currentName;
}

juce::StringArray PlugInScanner::getFailedNames() const
{
    std::lock_guard lock(m_mutex);
    juce::StringArray names;
    for (const auto& failure : m_failures)
        names.add(failure.name);
    return names;
}

std::vector<PlugInScanner::Failure> PlugInScanner::getFailures() const
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

// A changed plug-in is handled twice: the purge drops its old description, then the folder search
// finds it not up to date and queues it. A blacklisted one is skipped even when its file has
// changed, until it is taken off the blacklist, as scanFiles does.
void PlugInScanner::scanForChanges()
{
    {
        std::lock_guard lock(m_mutex);
        m_failures.clear();
        m_currentName.clear();
    }
    // Purge entries whose file changed or whose format is gone.
    for (int i = m_knownList.getNumTypes() - 1; i >= 0; --i)
    {
        // Counting down keeps the remaining indices valid: removing entry 2 of 3 leaves entries 1
        // and 0 where they were. The description is a copy, so it survives the removal.
        const auto description = m_knownList.getTypes()[i];
        juce::AudioPluginFormat* format = nullptr;
        for (int f = 0; f < m_formats.getNumFormats(); ++f)
            if (m_formats.getFormat(f)->getName() == description.pluginFormatName)
                format = m_formats.getFormat(f);
        if (format == nullptr || !m_knownList.isListingUpToDate(description.fileOrIdentifier, *format))
            m_knownList.removeType(description);
    }

    const auto blacklist = m_knownList.getBlacklistedFiles();
    std::vector<ScanEntry> pending;
    for (int f = 0; f < m_formats.getNumFormats(); ++f)
    {
        auto* format = m_formats.getFormat(f);
        for (const auto& identifier : format->searchPathsForPlugins(getSearchPath(f), true, false))
        {
            if (m_knownList.isListingUpToDate(identifier, *format) || blacklist.contains(identifier))
                continue;
            pending.push_back({format, identifier, format->getNameOfPluginFromIdentifier(identifier), {}, {}, 0});
        }
    }
    queue(std::move(pending));
}

void PlugInScanner::scanFiles(const juce::StringArray& files)
{
    {
        std::lock_guard lock(m_mutex);
        m_failures.clear();
        m_currentName.clear();
    }
    std::vector<ScanEntry> pending;
    for (const auto& file : files)
        for (int f = 0; f < m_formats.getNumFormats(); ++f)
        {
            auto* format = m_formats.getFormat(f);
            if (!format->fileMightContainThisPluginType(file))
                continue;
            // Dropping a file asks for it to be checked again, whatever happened before.
            m_knownList.removeFromBlacklist(file);
            pending.push_back({format, file, format->getNameOfPluginFromIdentifier(file), {}, {}, 0});
            // The first format that accepts the file takes it, so one dropped file makes at most
            // one entry.
            break;
        }
    queue(std::move(pending));
}

// An unset property gives the default silently. A value of another type leaves seconds at -1 and,
// like 0, a negative number, infinity or NaN, gives the default plus a message to the listeners.
// An int of 45 gives 45.0.
double PlugInScanner::readTimeout()
{
    using namespace editing::properties;
    const auto value = _gPropertiesContainer.getVariant(pluginValidationTimeout);
    if (value.isEmpty())
        return defaultTimeoutSeconds;
    double seconds = -1.0;
    if (value.holds<double>())
        seconds = value.get<double>();
    else if (value.holds<float>())
        seconds = value.get<float>();
    else if (value.holds<int>())
        seconds = value.get<int>();
    if (std::isfinite(seconds) && seconds > 0.0)
        return seconds;
    const auto message = translatedText("The plug-in validation time-out setting is not a positive number of "
                                        "seconds; the default of #SECONDS# s is used.",
                                        {{"#SECONDS#", juce::String(static_cast<int>(defaultTimeoutSeconds))}});
    for (auto* listener : m_listeners)
        listener->scanProblem(message);
    return defaultTimeoutSeconds;
}

void PlugInScanner::queue(std::vector<ScanEntry> pending)
{
    // The settings belong to the message thread: read them here, not on the scan thread.
    auto job = std::make_shared<Job>();
    job->pending = std::move(pending);
    job->timeout = readTimeout();
    m_pool.add([this, job] { runJob(*job); });
    m_cancel = false;
}

// Keeps up to maximumValidators children running: with 2 running, the third entry waits in the
// inner loop until processValidationList frees a slot, and the later loop drains the rest. Each
// return after the folder is made deletes it first. A cancelled run returns without calling
// scanCompleted and without adding its discoveries to the known list.
void PlugInScanner::runJob(Job& job)
{
    if (m_validator.getFullPathName().isEmpty() || !m_validator.existsAsFile())
    {
        const auto message = translatedText("Unable to find the plug-in validator program (#PATH#). Please "
                                            "reinstall the application.",
                                            {{"#PATH#", m_validator.getFullPathName()}});
        for (auto* listener : m_listeners)
            listener->scanProblem(message);
        return;
    }
    job.folder = makeResultFolder();
    {
        std::lock_guard lock(m_mutex);
        m_discovered.clear();
    }
    for (auto* listener : m_listeners)
        listener->scanStarted();

    std::vector<ScanEntry> running;
    for (auto& entry : job.pending)
    {
        while (static_cast<int>(running.size()) >= maximumValidators)
        {
            processValidationList(job, running);
            if (m_cancel)
            {
                killAll(running);
                job.folder.deleteRecursively();
                return;
            }
            // Sleeps only when no slot came free, so a finished validator is replaced at once.
            if (static_cast<int>(running.size()) >= maximumValidators)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        juce::String error;
        // startValidator fills in the result file, pid and start time, so the entry may be copied
        // into running only after it has succeeded.
        if (startValidator(job, entry, error))
            running.push_back(entry);
        else
            finish(entry, {}, translatedText("The validator could not be started: #ERROR#", {{"#ERROR#", error}}));
        ++job.attempt;
    }
    while (!running.empty())
    {
        if (m_cancel)
        {
            killAll(running);
            job.folder.deleteRecursively();
            return;
        }
        if (!processValidationList(job, running))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    job.folder.deleteRecursively();

    {
        // Descriptions reach the known list only here, once no validator is running. The block
        // ends before getFailedNames, which locks the same non-recursive mutex and would otherwise
        // deadlock.
        std::lock_guard lock(m_mutex);
        for (const auto& description : m_discovered)
            m_knownList.addType(description);
        m_discovered.clear();
    }
    const auto failed = getFailedNames();
    for (auto* listener : m_listeners)
        listener->scanCompleted(failed);
}

bool PlugInScanner::startValidator(Job& job, ScanEntry& entry, juce::String& error)
{
    if (!job.folder.isDirectory())
    {
        error = translatedText("no private folder for its result");
        return false;
    }
    entry.resultFile = job.folder.getChildFile("PlugInValidation-" + juce::String(job.attempt) + ".xml");
    // An argument vector, never one command line: paths with blanks or quotes arrive intact.
    const std::string path = m_validator.getFullPathName().toStdString();
    const std::string format = entry.format->getName().toStdString();
    const std::string identifier = entry.identifier.toStdString();
    const std::string out = entry.resultFile.getFullPathName().toStdString();
    // These are bare pointers into the strings above, which must therefore stay alive until
    // posix_spawn has returned. The closing nullptr marks the end of the arguments.
    std::vector<char*> argv{const_cast<char*>(path.c_str()),       const_cast<char*>("-f"),
                            const_cast<char*>(format.c_str()),     const_cast<char*>("-id"),
                            const_cast<char*>(identifier.c_str()), const_cast<char*>("-out"),
                            const_cast<char*>(out.c_str()),        nullptr};

    // Output goes nowhere: a pipe that nobody reads would block a talkative validator.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits blocked and ignored signals from its parent. The empty mask and the default
    // actions undo that, so that the validator reacts to signals normally.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child the leader of a new group whose id is its own pid. killGroup depends
    // on this: otherwise the child would stay in the scanner's group and kill(-pid) would not
    // reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int code = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code rather than reporting it through errno.
    if (code != 0)
    {
        error = juce::String::fromUTF8(std::strerror(code));
        return false;
    }
    entry.pid = pid;
    // The time-out counts from here, so time spent waiting for a free slot does not use it up.
    entry.startTime = std::chrono::steady_clock::now();
    return true;
}

// Deals with at most one child per call and then returns true, because erasing invalidates the
// iterator; runJob calls again for the others. False means that no entry was finished, which is
// runJob's cue to sleep.
bool PlugInScanner::processValidationList(Job& job, std::vector<ScanEntry>& running)
{
    for (auto it = running.begin(); it != running.end(); ++it)
    {
        auto& entry = *it;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - entry.startTime;
        if (elapsed.count() > job.timeout)
        {
            reap(entry.pid);
            entry.resultFile.deleteFile();
            finish(entry, {},
                   translatedText("Did not finish within #SECONDS# s", {{"#SECONDS#", juce::String(job.timeout, 1)}}));
            running.erase(it);
            return true;
        }
        // Look without reaping, so that the group can still be killed by the leader's id.
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 while the child is still running and then leaves
        // si_pid at 0, so both values are tested. That is why info starts zeroed.
        if (::waitid(P_PID, static_cast<id_t>(entry.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            continue;
        // Reaping comes before reading, so that neither the validator nor a process left in its
        // group can still be writing the file.
        reap(entry.pid);
        // Read as bytes: the text is checked before it becomes a string.
        juce::MemoryBlock output;
        // A file over the limit is not loaded; output stays empty, which is treated below like a
        // missing result.
        if (entry.resultFile.getSize() <= maximumResultBytes)
            entry.resultFile.loadFileAsData(output);
        entry.resultFile.deleteFile();
        juce::String reason;
        // A crash outranks any file left behind. After a normal exit the exit code is not
        // consulted: if there is output, reason stays empty and finish lets the parsed text
        // decide.
        if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
            reason = translatedText("The plug-in crashed the validator (signal #SIGNAL#)",
                                    {{"#SIGNAL#", juce::String(info.si_status)}});
        else if (output.isEmpty())
            reason = translatedText("The validator wrote no result");
        finish(entry, output, reason);
        running.erase(it);
        return true;
    }
    return false;
}

void PlugInScanner::killAll(std::vector<ScanEntry>& running)
{
    for (auto& entry : running)
    {
        reap(entry.pid);
        entry.resultFile.deleteFile();
    }
    running.clear();
}

juce::FileSearchPath PlugInScanner::searchPathFromText(const juce::String& text)
{
    constexpr int longestPath = 4096;
    juce::StringArray pieces;
    // A ";" inside double quotes does not split, so "/a;b";/c gives the two folders /a;b and /c.
    // The quotes are still on the piece and come off below.
    pieces.addTokens(text, ";", "\"");
    juce::FileSearchPath path;
    for (auto piece : pieces)
    {
        piece = piece.trim().unquoted().trim();
        const bool control = piece.containsAnyOf(juce::String::charToString(127) +
                                                 "\x01\x02\x03\x04\x05\x06\x07\x08"
                                                 "\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
                                                 "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f");
        // A quote inside a name could not be written back unambiguously.
        if (piece.isEmpty() || piece.length() > longestPath || control || piece.containsChar('"') ||
            !juce::File::isAbsolutePath(piece))
            continue;
        // "~user" forms are not taken; the folder must read back as itself once written.
        if (piece.startsWithChar('~') && piece != "~" && !piece.startsWith("~/"))
            continue;
        const juce::File folder(piece);
        const auto full = folder.getFullPathName();
        // Tests the path as File has normalised it. "/a/b /" passes the first trim, but without
        // its trailing slash it ends in a blank that the next reading would trim away, so it is
        // dropped.
        if (!full.startsWithChar('/') || full != full.trim() || full.containsChar('"') ||
            juce::File(full).getFullPathName() != full)
            continue;
        bool known = false;
        // Normalised folders are compared, so "/a" and "/a/" count once. Past maximumFolders the
        // later ones are dropped.
        for (int i = 0; i < path.getNumPaths(); ++i)
            known = known || path[i] == folder;
        if (!known && path.getNumPaths() < maximumFolders)
            path.add(folder);
    }
    return path;
}

std::optional<std::vector<juce::PluginDescription>> PlugInScanner::parseResultBytes(const void* data, size_t size,
                                                                                    juce::String& reason)
{
    // A string made from bytes that are not UTF-8 would be read past its end; text ends at a NUL.
    const auto* bytes = static_cast<const char*>(data);
    // strnlen stops at the first NUL or at size, so the data needs no terminator. A size over the
    // limit becomes -1 before it could overflow the cast to int.
    const int length = size > static_cast<size_t>(maximumResultBytes) ? -1 : static_cast<int>(strnlen(bytes, size));
    if (length < 0 || !juce::CharPointer_UTF8::isValidString(bytes, length))
    {
        reason = translatedText("The validator wrote no usable result");
        return std::nullopt;
    }
    return parseResultText(juce::String::fromUTF8(bytes, length), reason);
}

std::optional<std::vector<juce::PluginDescription>> PlugInScanner::parseResultText(const juce::String& text,
                                                                                   juce::String& reason)
{
    const int start = text.indexOfIgnoreCase(resultDeclaration);
    if (start < 0)
    {
        reason = translatedText("The validator wrote no usable result");
        return std::nullopt;
    }
    xml::XmlReader reader;
    // The declaration is matched ignoring case, which the parser would not accept: skip it.
    const auto root = reader.parse(text.substring(start + juce::String(resultDeclaration).length()));
    if (root == nullptr)
    {
        reason = translatedText("The validator's result is damaged: #ERROR#",
                                {{"#ERROR#", juce::String::fromUTF8(reader.getLastError().c_str())}});
        return std::nullopt;
    }
    // The flag is required: a root without it counts as a failed validation, just like a value of
    // "0".
    if (!root->hasAttribute("success") || !isTrue(root->getStringAttribute("success")))
    {
        const auto error = root->getStringAttribute("error");
        reason = error.isNotEmpty() ? error : translatedText("The plug-in failed to load");
        return std::nullopt;
    }
    // Success without a match element gives an empty vector, which is not nullopt: finish then
    // records neither a failure nor a plug-in.
    std::vector<juce::PluginDescription> found;
    for (const auto* child : root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("match"))
            found.push_back(descriptionOf(*child));
    return found;
}

// A non-empty failure skips parsing; otherwise parseResultBytes decides and supplies the reason.
// An entry without a usable result is recorded and blacklisted, so later calls of scanForChanges
// pass it over.
void PlugInScanner::finish(ScanEntry& entry, const juce::MemoryBlock& output, const juce::String& failure)
{
    juce::String reason = failure;
    std::optional<std::vector<juce::PluginDescription>> found;
    if (reason.isEmpty())
        found = parseResultBytes(output.getData(), output.getSize(), reason);
    if (!found)
    {
        std::lock_guard lock(m_mutex);
        m_failures.push_back({entry.name, reason});
        if (!m_knownList.getBlacklistedFiles().contains(entry.identifier))
            m_knownList.addToBlacklist(entry.identifier);
        return;
    }
    for (auto& description : *found)
    {
        // The mutex is not held here, so a listener may call getCurrentName or getFailures without
        // deadlocking. It receives the name before the channel tag is appended, while
        // m_currentName gets the tagged one.
        for (auto* listener : m_listeners)
            listener->plugInDiscovered(description.descriptiveName);
        // The whole format name is compared, so "VST3" gets no tag. A VST effect called Echo with
        // 2 inputs becomes "Echo [S]", with 4 inputs "Echo [4]".
        if (description.pluginFormatName.equalsIgnoreCase("VST") && !description.isInstrument)
            description.descriptiveName << " " << channelTag(description.numInputChannels);
        std::lock_guard lock(m_mutex);
        if (description.isInstrument)
        {
            // Instruments cannot sit in a restoration chain: they are kept out of the menus.
            if (!m_knownList.getBlacklistedFiles().contains(entry.identifier))
                m_knownList.addToBlacklist(entry.identifier);
        }
        else
        {
            m_discovered.push_back(description);
        }
        m_currentName = description.descriptiveName;
    }
}
} // namespace velmor

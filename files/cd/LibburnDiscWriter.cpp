/*
 * Burns audio discs through libburn. open grabs the drive, start builds a disc with one session
 * from the tracks and hands it to libburn, and getStatus is polled while libburn's own thread
 * pulls the audio through TrackSource. close waits for the burn to end, then gives back the drive
 * and frees the disc. The functions that call the library take one process-wide mutex themselves,
 * so they must not be called with it held; only the small helpers at the top expect it to be held
 * already.
 */
#include "files/cd/LibburnDiscWriter.h"

#include "files/cd/AudioTrackProducer.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace velmor::cd
{
using namespace burn;

namespace
{
/** libburn keeps its drives and worker list in globals without locks: every call into it,
    from whichever thread, holds this. */
std::mutex& libraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

/** Called with libraryMutex held. */
bool initialiseLibrary()
{
    // Runs once per process. A failure is kept as well: later calls return false without trying
    // again.
    static const bool initialised = []
    {
        if (burn_initialize() == 0)
            return false;
        // Keep every message for us to ask for; print none.
        burn_msgs_set_severities(const_cast<char*>("ALL"), const_cast<char*>("NEVER"), const_cast<char*>(""));
        return true;
    }();
    return initialised;
}

/** The newest queued message of at least the severity, or empty. */
std::string takeMessage(const char* severity)
{
    std::string newest;
    int code = 0, osErrno = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char level[80];
    // Obtaining a message takes it off libburn's queue, so the loop runs from the oldest to the
    // newest and leaves none of that severity behind.
    while (burn_msgs_obtain(const_cast<char*>(severity), &code, text, &osErrno, level) > 0)
        newest = text;
    return newest;
}

/** One track's audio as libburn pulls it: whole blocks until the track's length, then the end. */
struct TrackSource
{
    std::shared_ptr<AudioTrackProducer> producer;
    off_t size = 0;
    off_t delivered = 0;

    static TrackSource& of(burn_source* source) { return *static_cast<TrackSource*>(source->data); }

    static int read(burn_source* source, unsigned char* buffer, int size)
    {
        auto& track = of(source);
        const off_t left = track.size - track.delivered;
        if (left <= 0)
            return 0;
        // Whole 4-byte frames only, and no more than the track still holds: a request for 2050
        // bytes is answered with 2048.
        const int length = static_cast<int>(std::min<off_t>(size, left)) / 4 * 4;
        // An exception must not travel through libburn's C code, so a throwing reader ends as -1,
        // the same as a producer that comes up short.
        try
        {
            if (track.producer->produce(buffer, length) != length)
                return -1;
        }
        catch (...)
        {
            return -1;
        }
        track.delivered += length;
        return length;
    }
    static off_t getSize(burn_source* source) { return of(source).size; }
    static int setSize(burn_source* source, off_t size)
    {
        of(source).size = size;
        return 1;
    }
    static void freeData(burn_source* source) { delete static_cast<TrackSource*>(source->data); }
};

// Returns a source with one reference that the caller must drop, or null when memory runs out. The
// struct comes from calloc because libburn gives it back with free, after free_data has deleted
// the TrackSource; calloc also leaves the callbacks not set here null. The size is fixed from the
// block count: 75 blocks are 176400 bytes, one second.
burn_source* makeSource(const DiscTrack& track)
{
    auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
    if (source == nullptr)
        return nullptr;
    auto* data = new TrackSource{track.producer, static_cast<off_t>(track.lengthInBlocks) * cdBlockBytes, 0};
    source->refcount = 1;
    source->read = &TrackSource::read;
    source->get_size = &TrackSource::getSize;
    source->set_size = &TrackSource::setSize;
    source->free_data = &TrackSource::freeData;
    source->data = data;
    return source;
}
} // namespace

LibburnDiscWriter::LibburnDiscWriter(std::string address) : m_address(std::move(address)) {}

LibburnDiscWriter::~LibburnDiscWriter()
{
    // May block for about 10 seconds when a burn is still running. Calling abort beforehand
    // shortens the wait.
    close(false);
}

std::vector<std::string> LibburnDiscWriter::scanDrives()
{
    // Held through the whole polling loop, so a status query for another drive waits until the
    // scan is over. It also guards lastFound.
    const std::lock_guard<std::mutex> lock(libraryMutex());
    // What the last scan found; libburn refuses to scan while a drive is grabbed, e.g. burning.
    static std::vector<std::string> lastFound;
    if (!initialiseLibrary())
        return {};
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // The scan runs on libburn's own thread, which writes its result through these pointers:
    // it must be polled until it ends, or it writes into a stack frame that is gone.
    int result = 0;
    while ((result = burn_drive_scan(&infos, &count)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A refused scan returns the last successful list, which is empty if there was none. Emptying
    // the queue keeps this refusal from turning up later as the reason for another failure.
    if (result < 0)
    {
        takeMessage("ALL");
        return lastFound;
    }
    std::vector<std::string> addresses;
    for (unsigned int i = 0; i < count; ++i)
    {
        char address[BURN_DRIVE_ADR_LEN];
        if (burn_drive_get_adr(&infos[i], address) > 0)
            addresses.emplace_back(address);
    }
    if (infos != nullptr)
        burn_drive_info_free(infos);
    lastFound = addresses;
    return addresses;
}

std::vector<int> LibburnDiscWriter::readWriteSpeeds(const std::string& address, std::string& error)
{
    const std::lock_guard<std::mutex> lock(libraryMutex());
    if (!initialiseLibrary())
    {
        error = "libburn did not start";
        return {};
    }
    burn_drive_info* info = nullptr;
    // The last argument, 0, leaves the tray as it is; open passes 1 to have the medium loaded.
    if (burn_drive_scan_and_grab(&info, const_cast<char*>(address.c_str()), 0) <= 0 || info == nullptr)
    {
        error = takeMessage("SORRY");
        if (error.empty())
            error = "The drive " + address + " could not be opened.";
        return {};
    }
    burn_drive* drive = info[0].drive;
    std::vector<int> speeds;
    burn_speed_descriptor* list = nullptr;
    if (burn_drive_get_speedlist(drive, &list) > 0)
    {
        // Only what the drive says of the medium it holds; a speed may be listed more than once.
        for (auto* entry = list; entry != nullptr; entry = entry->next)
            if (entry->profile_loaded > 0 && entry->write_speed > 0 &&
                std::find(speeds.begin(), speeds.end(), entry->write_speed) == speeds.end())
                speeds.push_back(entry->write_speed);
        burn_drive_free_speedlist(&list);
    }
    // The drive is released without ejecting (0) before the array that its pointer came from is
    // freed.
    burn_drive_release(drive, 0);
    burn_drive_info_free(info);
    takeMessage("ALL");
    return speeds;
}

bool LibburnDiscWriter::open(std::string& error)
{
    const std::lock_guard<std::mutex> lock(libraryMutex());
    if (!initialiseLibrary())
    {
        error = "libburn did not start";
        return false;
    }
    if (burn_drive_scan_and_grab(&m_info, const_cast<char*>(m_address.c_str()), 1) <= 0 || m_info == nullptr)
    {
        error = takeMessage("SORRY");
        m_info = nullptr;
        return false;
    }
    m_drive = m_info[0].drive;
    return true;
}

bool LibburnDiscWriter::start(const DiscBurn& burn, std::string& error)
{
    const std::lock_guard<std::mutex> lock(libraryMutex());
    if (m_drive == nullptr)
        return false;
    // libburn counts references: adding a session or track, or setting a source, takes a reference
    // of its own. The ones held here are therefore dropped right after each step, and m_disc keeps
    // the whole tree alive. A start that fails leaves m_disc for close to free.
    m_disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_disc_add_session(m_disc, session, BURN_POS_END);
    m_totalBytes = 0;
    for (const auto& track : burn.tracks)
    {
        burn_track* t = burn_track_create();
        burn_track_define_data(t, 0, 0, 1, BURN_AUDIO);
        // The first track's 150-block pre-gap is libburn's own: asking for it enlarges nothing.
        burn_track_set_pregap_size(t, track.preGapBlocks > 0 ? track.preGapBlocks : -1, 0);
        burn_source* source = makeSource(track);
        if (source == nullptr || burn_track_set_source(t, source) != BURN_SOURCE_OK)
        {
            if (source != nullptr)
                burn_source_free(source);
            burn_track_free(t);
            burn_session_free(session);
            error = "The track could not be prepared.";
            return false;
        }
        burn_source_free(source);
        burn_session_add_track(session, t, BURN_POS_END);
        burn_track_free(t);
        // Counts the tracks' audio without the pre-gaps; getStatus divides by it. A track of 30
        // seconds has 2250 blocks, or 5292000 bytes.
        m_totalBytes += track.lengthInBlocks * cdBlockBytes;
    }
    burn_session_free(session);

    burn_write_opts* options = burn_write_opts_new(m_drive);
    // Session-at-once writes everything in one pass from a cue sheet, which carries the pre-gaps
    // and the catalogue number.
    burn_write_opts_set_write_type(options, BURN_WRITE_SAO, BURN_BLOCK_SAO);
    burn_write_opts_set_simulate(options, 0);
    // Lets the drive pause and resume when the audio arrives too slowly, instead of spoiling the
    // disc.
    burn_write_opts_set_underrun_proof(options, 1);
    if (!burn.mediaCatalogNumber.empty())
    {
        // libburn takes exactly 13 bytes without a terminator, so a longer number is cut to fit.
        unsigned char catalog[13] = {};
        std::memcpy(catalog, burn.mediaCatalogNumber.data(), std::min<size_t>(13, burn.mediaCatalogNumber.size()));
        burn_write_opts_set_mediacatalog(options, catalog);
        burn_write_opts_set_has_mediacatalog(options, 1);
    }
    // Adding 0.5 rounds to the nearest whole number: 7055.6 becomes 7056. A speed of 0 stays 0,
    // which libburn takes as the fastest; the 0 before it does the same for reading.
    burn_drive_set_speed(m_drive, 0, static_cast<int>(burn.speedKilobytesPerSecond + 0.5f));

    char reasons[BURN_REASONS_LEN] = {};
    // Refusals have to be caught here, because burn_disc_write returns nothing. On this path
    // m_started stays false, so close will not wait for a burn.
    if (burn_precheck_write(options, m_disc, reasons, 1) <= 0)
    {
        burn_write_opts_free(options);
        error = reasons;
        // libburn ends each reason with ", ".
        while (!error.empty() && (error.back() == ' ' || error.back() == ','))
            error.pop_back();
        // Fetched even when the reasons suffice, so that these messages do not stay queued for a
        // later failure.
        const auto detail = takeMessage("SORRY");
        if (error.empty())
            error = detail;
        return false;
    }
    // Returns at once while the writing goes on in a libburn thread. That thread holds its own
    // reference to the options, so they can be freed here.
    burn_disc_write(options, m_disc);
    burn_write_opts_free(options);
    m_started = true;
    return true;
}

DiscStatus LibburnDiscWriter::getStatus()
{
    const std::lock_guard<std::mutex> lock(libraryMutex());
    DiscStatus status;
    if (m_drive == nullptr || !m_started)
    {
        status.state = DiscStatus::failed;
        return status;
    }
    burn_progress progress{};
    // Any state but idle means the burn is still at work, so the status keeps its default of
    // running. With 5292000 bytes in total, 1323000 buffered bytes show as 25 percent.
    if (burn_drive_get_status(m_drive, &progress) != BURN_DRIVE_IDLE)
    {
        status.percent = m_totalBytes > 0
                             ? static_cast<float>(100.0 * double(progress.buffered_bytes) / double(m_totalBytes))
                             : 0.0f;
        return status;
    }
    // Idle alone does not mean success: a cancelled or broken burn ends there too.
    if (burn_drive_wrote_well(m_drive) > 0)
    {
        status.state = DiscStatus::done;
        status.percent = 100.0f;
    }
    else
    {
        status.state = DiscStatus::failed;
        status.error = takeMessage("FAILURE");
    }
    return status;
}

// Only passes on the request and returns without waiting. The drive stays grabbed until close.
void LibburnDiscWriter::abort()
{
    const std::lock_guard<std::mutex> lock(libraryMutex());
    if (m_drive != nullptr && m_started)
        burn_drive_cancel(m_drive);
}

void LibburnDiscWriter::close(bool eject)
{
    if (m_drive != nullptr)
    {
        // A burn still running must end before its drive is let go; one that does not end
        // after a cancel keeps its drive and disc, which are then never freed.
        if (m_started)
        {
            burn_progress progress{};
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Locks for each query and not for the whole wait, so other threads can reach libburn
            // between polls.
            const auto idle = [&]
            {
                const std::lock_guard<std::mutex> lock(libraryMutex());
                return burn_drive_get_status(m_drive, &progress) == BURN_DRIVE_IDLE;
            };
            while (!idle())
            {
                if (std::chrono::steady_clock::now() >= giveUp)
                {
                    // idle has already let go of the mutex, so it is taken again here. Clearing
                    // the members makes a later close, such as the destructor's, find nothing to
                    // release under the running burn.
                    const std::lock_guard<std::mutex> lock(libraryMutex());
                    burn_drive_cancel(m_drive);
                    m_drive = nullptr;
                    m_info = nullptr;
                    m_disc = nullptr;
                    m_started = false;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        const std::lock_guard<std::mutex> lock(libraryMutex());
        burn_drive_release(m_drive, eject ? 1 : 0);
        m_drive = nullptr;
    }
    // The lock above ended with its block; the mutex is not recursive, so holding it until here
    // would deadlock. Each pointer is cleared once freed, which makes a repeated close harmless.
    const std::lock_guard<std::mutex> lock(libraryMutex());
    if (m_info != nullptr)
    {
        burn_drive_info_free(m_info);
        m_info = nullptr;
    }
    if (m_disc != nullptr)
    {
        burn_disc_free(m_disc);
        m_disc = nullptr;
    }
    m_started = false;
}
} // namespace velmor::cd

#pragma once

#include "files/cd/DiscWriter.h"

namespace burn
{
struct burn_drive;
struct burn_drive_info;
struct burn_disc;
} // namespace burn

namespace velmor::cd
{
/** Burns through libburn on the drive at an address such as "/dev/sr0" (or libburn's "stdio:"
    pseudo-drives, which write a file). */
class LibburnDiscWriter : public DiscWriter
{
public:
    explicit LibburnDiscWriter(std::string address);
    ~LibburnDiscWriter() override;

    bool open(std::string& error) override;
    bool start(const DiscBurn& burn, std::string& error) override;
    DiscStatus getStatus() override;
    void abort() override;
    void close(bool eject) override;

    /** Addresses of the optical drives libburn finds. */
    static std::vector<std::string> scanDrives();
    /** The write speeds (kilobytes of 1000 bytes per second) the drive at the address reports
        for the medium in it, in the drive's order, each once; none without a medium or when the
        drive reports none (a "stdio:" pseudo-drive). The drive is taken only for the question
        and its tray is not closed. Empty with the reason in error when it cannot be had. */
    static std::vector<int> readWriteSpeeds(const std::string& address, std::string& error);

private:
    std::string m_address;
    burn::burn_drive_info* m_info = nullptr;
    burn::burn_drive* m_drive = nullptr;
    burn::burn_disc* m_disc = nullptr;
    int64_t m_totalBytes = 0;
    bool m_started = false;
};
} // namespace velmor::cd

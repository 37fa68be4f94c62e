#pragma once

#include "dsp/effects/Convolution.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** The convolution effect as a chain processor: the convolution core with presets, undo and a
    panel, and the impulse-response file list kept as the "ImpulseResponseFiles" data element.

    Presets and chain files name the files it reads, so every path is checked before it is
    opened: only regular files up to maximumFileBytes are read, through the file-format
    registry. A path that is missing or refused keeps its place with its own error text; the
    other files load. */
class ConvolveProcessor : public Convolution, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ConvolveProcessor").type;
    static constexpr const char* elementName = "ImpulseResponseFiles";
    /** Larger files are refused unread. */
    static constexpr long long maximumFileBytes = 256LL * 1024 * 1024;
    /** A stored path longer than this makes the element damaged. */
    static constexpr int maximumPathBytes = 4096;

    ConvolveProcessor();
    ~ConvolveProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    /** Reads the paths (a stored path that no longer exists is looked for by its name in the
        current folder), loads them and tells the listeners. A damaged element gives an empty
        list. */
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    /** One line per file that did not load at the last restore, naming it and saying why; empty
        when all loaded. */
    std::string getLoadReport() const { return m_loadReport; }

    /** Why the file may not be read as an impulse response (not there, not a regular file, too
        large); empty when it may. */
    static std::string checkFile(const files::File& file);
    /** The text after the last "/" or "\" of the path, the whole path when it has neither. */
    static std::string fileNameOf(const std::string& path);

private:
    std::string m_loadReport;
};
} // namespace velmor::audio

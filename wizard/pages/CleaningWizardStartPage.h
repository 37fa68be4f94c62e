#pragma once

#include "wizard/pages/TileChoicePage.h"

namespace velmor::wizard
{

/** The first page: record from an analog source or import audio files. Step "Import". Below the
    tiles it says when no audio device is there. */
class CleaningWizardStartPage : public TileChoicePage
{
public:
    explicit CleaningWizardStartPage(Wizard* wizard);

    std::set<int> getIdsOfAvailablePages() override;
    void resized() override;

    ui::TileButton& getRecordTile() { return *m_first; }
    ui::TileButton& getImportTile() { return *m_second; }
    /** Empty while a device is there. */
    void setAudioAvailable(bool available);
    juce::String getAudioStatus() const { return m_audioStatus.getText(); }

private:
    juce::Label m_audioStatus;
};

} // namespace velmor::wizard

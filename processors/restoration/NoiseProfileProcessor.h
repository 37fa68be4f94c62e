#pragma once

#include "dsp/processor/BaseCustomData.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::files
{
class File;
}

namespace velmor::audio
{
/** What the de-noise processors share beyond the de-noiser: their noise profile in custom data,
    profile files ("*.profile": the histogram tag and the histogram stream) and the snapshot their
    panels draw. Every read of the profile holds the de-noiser's lock, so that a profile replaced
    by another thread is never read half-way. */
class NoiseProfileProcessor : public Zuvazero, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static constexpr const char* histogramElement = "NoiseHistogram";
    static constexpr const char* magnitudesElement = "NoiseMagnitudes";
    static constexpr const char* profileExtension = "profile";
    /** Rates a profile may have been made at: as low as the audio decoders take, as high as
        the effects do. A rate far outside maps its bins by non-finite factors. */
    static constexpr double lowestProfileRate = 50.0;
    static bool isPlausibleProfileRate(double rate);

    NoiseProfileProcessor();
    ~NoiseProfileProcessor() override;

    bool hasUserInterface() const override { return true; }
    using Zuvazero::process;
    /** The single-block form on the first input, as chains call it. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;

    /** Whether a profile with any counted frame is installed. */
    bool hasNoiseProfile() const;
    /** A copy of the installed profile, or null. */
    std::unique_ptr<NoiseHistogram> copyNoiseProfile() const;

    /** Reads a profile file whole and checks it (tag, sizes against the file's length and the
        format's limits, nothing after the profile) before it replaces the current profile. False
        with a translated reason in error when the file is refused; the profile is then
        unchanged. Never throws. */
    bool loadProfileFile(const files::File& file, std::string& error);
    /** Writes the tag and, when there is one, the profile; the old file is replaced only once
        the new one is complete. False with a translated reason in error. */
    bool saveProfileFile(const files::File& file, std::string& error) const;

    /** The latest spectrum and thresholds for a display, taken only when processing does not
        hold the lock; false, with nothing changed, when it does. */
    bool tryGetDisplay(Signal32& spectrum, Signal32& thresholds) const;

protected:
    /** The "NoiseHistogram" element of the profile, when it has counts; under the lock. */
    void addHistogramElement(std::vector<ProcessorDataElement>& elements) const;
    /** The "NoiseMagnitudes" element: the profile's own rate, then its mean magnitudes. */
    void addMagnitudesElement(std::vector<ProcessorDataElement>& elements) const;
    /** Installs the profile an element holds; a damaged element changes nothing. */
    void applyHistogramElement(const ProcessorDataElement& element);
    void applyMagnitudesElement(const ProcessorDataElement& element);
    NoiseProfileMode currentProfileMode() const;
};
} // namespace velmor::audio

#pragma once

#include "dsp/restoration/dereverb/VoiceMaskModel.h"
#include "neural/layers/ControlLayer.h"
#include "neural/model/NeuralModel.h"

#include <memory>
#include <string>

namespace velmor::files
{
class File;
class InputStream;
} // namespace velmor::files

namespace velmor::neural
{
/** The reverb suppressor's voice model: a ".rna" network that returns the direct fraction of
    each frame, steered by a control layer spliced in behind its layer "uconv0". Only a model
    that loads and has that layer is made; its outputs are held to [0, 1]. */
class DereverbVoiceModel : public audio::VoiceMaskModel
{
public:
    static constexpr const char* fileName = "DeRoomcastDialogue.rna";
    static constexpr const char* steeredLayer = "uconv0";

    /** The model file in the shared model folder. */
    static files::File getDefaultFile();
    /** Null, with the translated reason in error, when the file does not load or the model
        cannot be steered. */
    static std::shared_ptr<DereverbVoiceModel> load(const files::File& file, std::string& error);
    static std::shared_ptr<DereverbVoiceModel> load(const std::shared_ptr<files::InputStream>& stream,
                                                    std::string& error);

    std::vector<audio::Signal32> process(const audio::Signal32& magnitudes) override;
    void reset() override;
    int getLatencyFrames() const override;
    void setControlValue(float value) override;
    float getControlValue() const;

private:
    DereverbVoiceModel() = default;
    static std::shared_ptr<DereverbVoiceModel> adopt(NeuralModel& model, bool loaded, std::string& error);

    NeuralModel m_model;
    std::shared_ptr<ControlLayer> m_control;
};
} // namespace velmor::neural

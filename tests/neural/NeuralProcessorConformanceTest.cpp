#include "tests/dsp/processor/ProcessorConformance.h"

#include "dsp/restoration/dereverb/Dereverberation.h"
#include "neural/processing/DereverbVoiceModel.h"
#include "neural/processing/NeuralProcessor.h"
#include "neural/selection/FilteringProcessor.h"
#include "neural/selection/RetouchProcessor.h"
#include "neural/separation/RandomAccessAudioProcessor.h"
#include "neural/separation/ReferenceCancelling.h"
#include "neural/separation/SourceSeparation.h"
#include "tests/neural/processing/NeuralTestModels.h"
#include "tests/neural/separation/SeparationTestModels.h"

namespace zelvane::test
{
namespace
{
// Test identifiers: the selection processors are made by the tasks that use them, never by type.
constexpr velmor::UUID filteringId{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 1}};
constexpr velmor::UUID retouchId{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 2}};
constexpr velmor::UUID voiceDereverberationId{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 20}};

/** The reverb suppressor with a latent, steerable voice model installed. */
std::shared_ptr<velmor::audio::Dereverberation> voiceDereverberation()
{
    ModelHeader header;
    header.latency = 2;
    ModelFileWriter writer(header);
    writer.plain("uconv0", 4, "input");
    writer.plain("sigmoid", 6, "uconv0");
    std::string error;
    auto processor = std::make_shared<velmor::audio::Dereverberation>();
    processor->setVoiceModel(
        velmor::neural::DereverbVoiceModel::load(ModelFileWriter::toStream(writer.finish("sigmoid")), error));
    return processor;
}

/** The neural processor with a latent model loaded, as a registered type. */
class LoadedNeuralProcessor : public velmor::audio::NeuralProcessor
{
public:
    static constexpr velmor::UUID m_uuid{0x0A51E101, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x70}};

    LoadedNeuralProcessor()
    {
        loadModel(ModelFileWriter::toStream(delayModel(2, 2)));
        setSilenceFrameLimit(36);
    }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }
    std::string getName() const override { return "Neural Test Processor"; }
};

constexpr velmor::UUID referenceCancellingId{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 11}};
constexpr velmor::UUID randomAccessId{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 12}};

/** Source separation with five small stem models, as a registered type. */
class LoadedSourceSeparation : public velmor::audio::SourceSeparation
{
public:
    static constexpr velmor::UUID m_uuid{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 10}};

    LoadedSourceSeparation() : SourceSeparation(2) { setModels(constantStemModels({1.0f, -1.0f, 0.5f, 2.0f, 0.0f})); }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }
};

/** The random-access base as it stands; the processors deriving from it give it their name. */
class NamedRandomAccessProcessor : public velmor::audio::RandomAccessAudioProcessor
{
public:
    std::string getName() const override { return "Random access"; }
};

/** Every processor type of the neural library. Add new ones here. */
std::shared_ptr<velmor::audio::ProcessorRegistry> neuralProcessors()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->registerType(filteringId, [] { return std::make_shared<velmor::audio::FilteringProcessor>(); });
    registry->registerType(retouchId, [] { return std::make_shared<velmor::audio::RetouchProcessor>(); });
    registry->addProcessor<LoadedNeuralProcessor>();
    registry->addProcessor<LoadedSourceSeparation>();
    registry->registerType(referenceCancellingId,
                           [] { return std::make_shared<velmor::audio::ReferenceCancelling>(); });
    registry->registerType(voiceDereverberationId, [] { return voiceDereverberation(); });
    registry->registerType(randomAccessId, [] { return std::make_shared<NamedRandomAccessProcessor>(); });
    return registry;
}

const ConformanceNotes madeByItsTask{{"identifier", "made by its task, never created by type"}};
// The filter hands bypass to the processor it hosts; alone, with its default gains (dry 0,
// processed 1), it gives the selected part, which an empty selection makes silence.
const ConformanceNotes hostsItsBypass{{"identifier", "made by its task, never created by type"},
                                      {"bypass", "bypass goes to the hosted region processor"}};
// The canceller's bypass keeps cancelling's shape: both outputs carry the signal channel.
const ConformanceNotes cancellingCore{{"identifier", "the core of a processor that carries the identifier"},
                                      {"bypass", "bypass puts the signal channel on both outputs"}};
const ConformanceNotes baseOfAProcessor{{"identifier", "the processor that derives from it has the identifier"}};
const ConformanceNotes voiceModelOfAProcessor{
    {"identifier", "the processor that installs the model has the identifier"}};
const std::map<velmor::UUID, ConformanceNotes> neuralNotes{{filteringId, hostsItsBypass},
                                                           {retouchId, madeByItsTask},
                                                           {referenceCancellingId, cancellingCore},
                                                           {voiceDereverberationId, voiceModelOfAProcessor},
                                                           {randomAccessId, baseOfAProcessor}};
} // namespace

INSTANTIATE_TEST_SUITE_P(Neural, ProcessorConformanceTest,
                         ::testing::ValuesIn(conformanceCases(neuralProcessors, neuralNotes)), conformanceCaseName);
} // namespace zelvane::test

/*
 * Moves audio between a clip and the clipboard and changes its anchors. A plain time selection is
 * cut or pasted at once, under the content lock, as a snapshot, initChange, the edit and
 * commitChange; an exception goes through abortChange with the snapshot. Spectral selections, and
 * pastes whose channel count or sample rate does not fit, become tasks queued by startTask, so
 * they may take effect after the call has returned.
 */
#include "model/clip/AudioClip.h"

#include "core/localization/Translator.h"
#include "model/clip/AudioClipCommandInfo.h"
#include "model/clip/Clipboard.h"
#include "model/content/Anchor.h"
#include "model/content/Selection.h"
#include "model/tasks/ApplyProcessorTask.h"
#include "model/tasks/SpecialPasteTask.h"

namespace velmor::audio
{
namespace
{
bool isSpectral(const Selection& selection)
{
    return selection.m_hasFrequencyRange || selection.hasProperty(Selection::geometryProperty);
}

ChannelSelection getChannels(const Selection& selection)
{
    return selection.getProperty<ChannelSelection>(Selection::channelsProperty, ChannelSelection());
}

/** The selected channels of a time range of content, as a clip for the clipboard. */
Variant makeClipboardEntry(const SegmentedAudio& content, const Selection& selection)
{
    const SegmentedAudio range = content.extractTimeRange(selection.m_timeRange);
    // Wrapped as an AudioClip because paste ignores clipboard content of any other type.
    const AudioClip entry(range.extractChannels(getChannels(selection)));
    return Variant(entry);
}

Selection makeCursor(long long position)
{
    Selection cursor;
    cursor.m_hasTimeRange = true;
    cursor.m_hasFrequencyRange = false;
    cursor.m_timeRange = types::Range<long long>(position, position);
    return cursor;
}
} // namespace

void AudioClip::copy(const Selection& selection, Clipboard& clipboard)
{
    if (!isSpectral(selection))
    {
        clipboard.m_content = makeClipboardEntry(*this, selection);
        return;
    }

    // The task processes a copy, so this clip stays as it is. The callback holds copyOfClip and so
    // keeps it alive, but the clipboard only by address, so the clipboard must outlive the task.
    auto copyOfClip = std::make_shared<AudioClip>(*this);
    auto task = std::make_shared<editing::ApplyProcessorTask>(localization::translate("Copy to clipboard"), copyOfClip,
                                                              selection, nullptr, m_processingBlockSize, 0.0f, 1.0f);
    const Selection processed = selection.applyHarmonics(copyOfClip->getLength());
    Clipboard* target = &clipboard;
    task->setCompletionCallback([copyOfClip, processed, target]
                                { target->m_content = makeClipboardEntry(*copyOfClip, processed); });
    startTask(task);
}

void AudioClip::cut(const Selection& selection, Clipboard& clipboard, bool createUndoStep)
{
    // Has to come first, while the audio is still there; for a spectral selection the copy is
    // already taken when the cut task is queued.
    copy(selection, clipboard);
    const ChannelSelection channels = getChannels(selection);

    if (isSpectral(selection))
    {
        startTask(std::make_shared<editing::ApplyProcessorTask>(localization::translate("Cut"), getSharedPointer(),
                                                                selection, nullptr, m_processingBlockSize, 1.0f, 0.0f));
        return;
    }

    const PropertyContainer information = AudioClipCommandInfo::create(AudioClipCommandId::Cut, selection, nullptr);
    const types::Range<long long> range = selection.m_timeRange;
    auto lock = lockContent();
    // Taken under the lock and before the first edit, so abortChange can put back exactly this
    // state.
    const Variant before = getContentAsVariant();
    initChange(createUndoStep, localization::translate("Cut"), information);
    try
    {
        deleteTimeRange(channels, range, true);
        if (m_spliceVizivod)
            spliceVizivod(range.start, channels);
        notifyNewSelection(makeCursor(range.start), false);
    }
    catch (...)
    {
        abortChange(before);
        throw;
    }
    commitChange();
}

void AudioClip::paste(const Selection& selection, long long position, Clipboard& clipboard, bool createUndoStep, bool)
{
    if (!clipboard.m_content.holds<AudioClip>())
        return;
    const AudioClip pasted(clipboard.m_content.getReference<AudioClip>());
    const ChannelSelection channels = getChannels(selection);

    auto lock = lockContent();
    const AudioFormat ownFormat = getAudioFormat();
    // A clip without channels or a positive rate takes the format of the pasted audio; the negated
    // comparison also catches NaN.
    if (ownFormat.getNumChannels() == 0 || !(ownFormat.getSampleRate() > 0.0))
        setFormat(pasted.getAudioFormat());
    const AudioFormat format = getAudioFormat();
    const AudioFormat pastedFormat = pasted.getAudioFormat();

    // One selected channel of a stereo clip takes mono audio directly, but with both selected 2
    // differs from 1 and the task has to do it.
    int selected = 0;
    for (int c = 0; c < format.getNumChannels(); ++c)
        selected += channels.isSelected(c) ? 1 : 0;
    if (selected != pastedFormat.getNumChannels() || format.getSampleRate() != pastedFormat.getSampleRate())
    {
        lock.unlock();
        startTask(std::make_shared<editing::SpecialPasteTask>(editing::SpecialPasteMode::Paste, getSharedPointer(),
                                                              0.0f, pasted, 1.0f, selection, position, createUndoStep,
                                                              localization::translate("Paste"), nullptr));
        return;
    }

    const Variant before = getContentAsVariant();
    initChange(createUndoStep, localization::translate("Paste"));
    try
    {
        // The selected range wins over position: with 100 to 300 selected and position 500 the
        // audio goes in at 100.
        if (selection.m_timeRange.end > selection.m_timeRange.start)
        {
            deleteTimeRange(channels, selection.m_timeRange, true);
            position = selection.m_timeRange.start;
        }

        // Selected channels take the pasted ones in order: with channels 0 and 2 selected, they
        // get sources 0 and 1. The limit keeps source a valid index after the last one.
        const int lastSource = pastedFormat.getNumChannels() - 1;
        int source = 0;
        bool everyChannel = true;
        for (int c = 0; c < format.getNumChannels(); ++c)
        {
            if (!channels.isSelected(c))
            {
                everyChannel = false;
                continue;
            }
            const size_t index = prepareInsert(c, position);
            const SegmentList segments = pasted.getSegmentList(source);
            auto& list = m_channels[static_cast<size_t>(c)];
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), segments.begin(), segments.end());
            if (source < lastSource)
                ++source;
        }
        const long long pastedLength = pasted.getLength();
        // Anchors belong to the clip as a whole, so they move only when every channel does. The
        // old ones are shifted before the new ones arrive, or pasted anchors behind position would
        // be shifted too.
        if (everyChannel)
        {
            updateAnchorsAfterInsert(position, pastedLength);
            AnchorSupport::copyAnchors(pasted, *this, position, types::Range<long long>(0, pastedLength));
        }
        const long long pastedEnd = position + pastedLength;

        if (m_spliceVizivod)
        {
            // Both ends of the insert are joints: 500 samples at 1000 give 1000 and 1500.
            spliceVizivod(position, channels);
            spliceVizivod(pastedEnd, channels);
        }
        Selection cursor = makeCursor(pastedEnd);
        cursor.setProperty(Selection::channelsProperty, channels, true);
        notifyNewSelection(cursor, true);
    }
    catch (...)
    {
        abortChange(before);
        throw;
    }
    commitChange();
}

void AudioClip::addAnchor(std::shared_ptr<Anchor> anchor, bool)
{
    std::string name = localization::translate("Add #ANCHORTYPE#");
    const std::string placeholder = "#ANCHORTYPE#";
    const std::string typeName = getAnchorTypeName(anchor->m_type);
    // The search goes on behind the inserted name, so a name containing the placeholder cannot
    // cause an endless loop.
    for (size_t at = name.find(placeholder); at != std::string::npos; at = name.find(placeholder, at + typeName.size()))
        name.replace(at, placeholder.size(), typeName);

    auto lock = lockContent();
    initChange(true, name);
    if (!anchor->hasProperty(Anchor::nameProperty))
    {
        // Counted before the anchor is appended: two of its type already present give it number 3.
        const auto sameType = getAnchorList({anchor->m_type});
        anchor->setProperty(Anchor::nameProperty, typeName + " " + std::to_string(sameType.size() + 1), true);
    }
    appendAnchor(std::move(anchor));
    commitChange();
}

bool AudioClip::editAnchors(const std::string& name, const std::function<void(AnchorList&)>& edit, bool wait)
{
    // A task or an undo that changes the clip meanwhile must not interleave with the edit.
    auto lock = wait ? lockContent() : tryLockContent();
    // Reached with wait false when another thread holds the content; a thread that already holds
    // it gets through, as the mutex is recursive.
    if (!lock.owns_lock())
        return false;
    initChange(true, name);
    // edit works on a copy; the clip sees the result through setAnchorList.
    auto list = getAnchorList();
    edit(list);
    setAnchorList(std::move(list));
    endChange();
    return true;
}
} // namespace velmor::audio

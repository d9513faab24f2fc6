/*
 * Builds a libavfilter graph of source, one or more atempo filters and sink, and pushes float
 * audio through it. Configure sets the format and builds the graph; Process then feeds a block and
 * collects what is ready, and Drain ends the stream and collects the tail. A null graph_ is the
 * pass-through state, in which Process copies its input. Flush empties the filters by building the
 * same graph again.
 */
#include "platform/media_player/detail/TempoFilter.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/media/MediaLog.h"
#include "platform/media_player/detail/Ffmpeg.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace Rivulo::Platform::Media::Playback::detail {

// Free leaves layout_ alone, and a custom layout can own a heap-allocated channel map, so it is
// released here.
TempoFilter::~TempoFilter() {
    Free();
    av_channel_layout_uninit(&layout_);
}

// Freeing the graph also frees its filter contexts and nulls graph_. source_ and sink_ only borrow
// from it, so they are cleared too.
void TempoFilter::Free() {
    avfilter_graph_free(&graph_);
    source_ = nullptr;
    sink_ = nullptr;
}

std::vector<double> TempoFilter::Chain(double tempo) {
    std::vector<double> chain;
    // Written as a negated test so that NaN, like zero and negative rates, also gives an empty
    // chain.
    if (!(tempo > 0) || std::abs(tempo - 1.0) < 1e-9) return chain;
    while (tempo < 0.5) {
        chain.push_back(0.5);
        tempo /= 0.5;
    }
    while (tempo > 2.0) {
        chain.push_back(2.0);
        tempo /= 2.0;
    }
    // The rest now lies from 0.5 to 2.0. It is left out when it is 1.0 within the tolerance, as
    // for a tempo a hair under 0.5.
    if (std::abs(tempo - 1.0) >= 1e-9) chain.push_back(tempo);
    return chain;
}

bool TempoFilter::Configure(double tempo, int sampleRate, const AVChannelLayout& layout) {
    if (graph_ != nullptr && tempo == tempo_ && sampleRate == sampleRate_ && layout.nb_channels == channels_) return true;
    Free();
    tempo_ = tempo;
    sampleRate_ = sampleRate;
    // Set before anything can fail: Process needs the channel count to size its copy even without
    // a graph.
    channels_ = layout.nb_channels;
    pts_ = 0;
    auto chain = Chain(tempo);
    if (chain.empty()) return true;
    graph_ = avfilter_graph_alloc();
    if (graph_ == nullptr) return false;
    av_channel_layout_uninit(&layout_);
    // An unspecified order carries only a channel count, so the default layout for that count
    // gives the source a layout it can name.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&layout_, layout.nb_channels);
    } else {
        av_channel_layout_copy(&layout_, &layout);
    }
    char layoutName[128] = {};
    av_channel_layout_describe(&layout_, layoutName, sizeof(layoutName));
    std::string args = "sample_rate=" + std::to_string(sampleRate) + ":sample_fmt=flt:channel_layout=" + layoutName +
                       ":time_base=1/" + std::to_string(sampleRate);
    // From here each step runs only while error is not negative, so the first failure skips the
    // rest and reaches the one cleanup below.
    int error = avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, graph_);
    if (error >= 0) error = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_);
    AVFilterContext* last = source_;
    for (std::size_t i = 0; error >= 0 && i < chain.size(); ++i) {
        AVFilterContext* tempoFilter = nullptr;
        std::string name = "tempo" + std::to_string(i);
        std::string factor = "tempo=" + std::to_string(chain[i]);
        error = avfilter_graph_create_filter(&tempoFilter, avfilter_get_by_name("atempo"), name.c_str(), factor.c_str(),
                                             nullptr, graph_);
        if (error >= 0) error = avfilter_link(last, 0, tempoFilter, 0);
        last = tempoFilter;
    }
    if (error >= 0) {
        // The sink gives interleaved float, as it was given.
        static const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
        error = av_opt_set_int_list(sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    }
    if (error >= 0) error = avfilter_link(last, 0, sink_, 0);
    // Formats and links are settled here, so the sink's format list has to be set before it.
    if (error >= 0) error = avfilter_graph_config(graph_, nullptr);
    if (error < 0) {
        MediaLog("media", "tempo {} unavailable: {}", tempo, AvErrorText(error));
        Free();
        return false;
    }
    return true;
}

bool TempoFilter::Process(const float* samples, int frames, std::vector<float>& out) {
    out.clear();
    if (graph_ == nullptr) {
        out.assign(samples, samples + static_cast<std::size_t>(frames) * channels_);
        return true;
    }
    FramePtr input(av_frame_alloc());
    if (!input) return false;
    input->format = AV_SAMPLE_FMT_FLT;
    input->sample_rate = sampleRate_;
    input->nb_samples = frames;
    // Timestamps count sample frames, matching the source's time base of 1/sampleRate: after a
    // block of 1024 the next starts at 1024.
    input->pts = pts_;
    pts_ += frames;
    // av_frame_get_buffer sizes the buffer from the format, sample count and layout, so all three
    // are set first.
    if (av_channel_layout_copy(&input->ch_layout, &layout_) < 0 || av_frame_get_buffer(input.get(), 0) < 0) return false;
    std::memcpy(input->data[0], samples, static_cast<std::size_t>(frames) * channels_ * sizeof(float));
    if (av_buffersrc_add_frame(source_, input.get()) < 0) return false;
    FramePtr output(av_frame_alloc());
    for (;;) {
        int error = av_buffersink_get_frame(sink_, output.get());
        // Usually EAGAIN: the filters want more input, and an empty out is then a normal result.
        if (error < 0) break;
        const auto* data = reinterpret_cast<const float*>(output->data[0]);
        out.insert(out.end(), data, data + static_cast<std::size_t>(output->nb_samples) * output->ch_layout.nb_channels);
        av_frame_unref(output.get());
    }
    return true;
}

bool TempoFilter::Drain(std::vector<float>& out) {
    out.clear();
    if (graph_ == nullptr) return true;
    // A null frame marks the end of input and makes the filters release their tail. The source
    // takes nothing after it, hence the Flush below.
    if (av_buffersrc_add_frame(source_, nullptr) < 0) return false;
    FramePtr output(av_frame_alloc());
    while (av_buffersink_get_frame(sink_, output.get()) >= 0) {
        const auto* data = reinterpret_cast<const float*>(output->data[0]);
        out.insert(out.end(), data, data + static_cast<std::size_t>(output->nb_samples) * output->ch_layout.nb_channels);
        av_frame_unref(output.get());
    }
    Flush();
    return true;
}

void TempoFilter::Flush() {
    if (graph_ == nullptr) return;
    // A copy is needed because Configure clears layout_ before it reads its argument.
    AVChannelLayout layout{};
    av_channel_layout_copy(&layout, &layout_);
    double tempo = tempo_;
    int rate = sampleRate_;
    // Without a null graph_, Configure would see unchanged settings and return early with the old
    // graph.
    Free();
    Configure(tempo, rate, layout);
    av_channel_layout_uninit(&layout);
}

}  // namespace Rivulo::Platform::Media::Playback::detail

// SPDX-License-Identifier: GPL-2.0-or-later

#include "convert/source.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// Rates of the 8 kHz family (8, 16, 32, 96 kHz...) go to 48 kHz, the others to 44.1 kHz: the
// ratio stays simple, and 44.1 and 48 kHz themselves stay as they are.
int mp3_rate(int rate) {
  return rate % 8000 == 0 ? 48000 : 44100;
}

int open_resampler(source* s) {
  AVChannelLayout out = {};
  av_channel_layout_default(&out, s->out_channels);
  int err =
      swr_alloc_set_opts2(&s->resampler, &out, AV_SAMPLE_FMT_S16, s->out_rate, &s->codec->ch_layout,
                          s->codec->sample_fmt, s->codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&out);
  return err < 0 || swr_init(s->resampler) < 0 ? -1 : 0;
}

int open_decoder(source* s, const AVCodec* decoder) {
  s->codec = avcodec_alloc_context3(decoder);
  if (!s->codec ||
      avcodec_parameters_to_context(s->codec, s->format->streams[s->stream]->codecpar) < 0 ||
      avcodec_open2(s->codec, decoder, nullptr) < 0 || s->codec->sample_rate <= 0 ||
      s->codec->ch_layout.nb_channels <= 0)
    return -1;
  s->out_rate = mp3_rate(s->codec->sample_rate);
  s->out_channels = s->codec->ch_layout.nb_channels == 1 ? 1 : 2;
  return open_resampler(s);
}

// Room for `count` samples per channel in `pcm`.
int make_room(source* s, int count) {
  if (count <= s->pcm_room)
    return 0;
  void* grown = realloc(
      s->pcm, static_cast<size_t>(count) * static_cast<size_t>(s->out_channels) * sizeof(int16_t));
  if (!grown)
    return -1;
  s->pcm = static_cast<int16_t*>(grown);
  s->pcm_room = count;
  return 0;
}

// The output samples to drop from the first frame after a seek: those before start_ms.
int64_t samples_to_skip(const source& s, const AVFrame* frame) {
  int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE)
    return 0;
  AVRational base = s.format->streams[s.stream]->time_base;
  int64_t frame_ms = av_rescale_q(pts, base, AVRational{1, 1000});
  int64_t skip = av_rescale(s.start_ms - frame_ms, s.out_rate, 1000);
  return skip > 0 ? skip : 0;
}

// Resamples `frame` (null: what the resampler holds) and hands the PCM on.
int resample(source* s, const AVFrame* frame, int (*take)(const int16_t*, int, void*),
             void* context) {
  int in = frame ? frame->nb_samples : 0;
  if (make_room(s, swr_get_out_samples(s->resampler, in)) < 0)
    return -1;
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(s->pcm)};
  int count = swr_convert(s->resampler, out, s->pcm_room,
                          frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
  if (count <= 0)
    return 0;
  const int16_t* pcm = s->pcm;
  if (s->skip > 0) {
    int dropped = s->skip < count ? static_cast<int>(s->skip) : count;
    s->skip -= dropped;
    pcm += static_cast<ptrdiff_t>(dropped) * s->out_channels;
    count -= dropped;
  }
  return count > 0 ? take(pcm, count, context) : 0;
}

// Takes every frame the decoder has ready.
int drain_decoder(source* s, int (*take)(const int16_t*, int, void*), void* context) {
  for (;;) {
    int err = avcodec_receive_frame(s->codec, s->frame);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
      return 0;
    if (err < 0)
      return 0;  // a frame that can't be decoded: passed over
    if (s->skip < 0)
      s->skip = samples_to_skip(*s, s->frame);
    int result = resample(s, s->frame, take, context);
    av_frame_unref(s->frame);
    if (result != 0)
      return result;
  }
}

}  // namespace

int open_source(const char* path, source* s, const char** why) {
  *why = "not a media file";
  // The file named and nothing else: a name is never taken for a protocol (http:, concat:,
  // pipe:), and only the kinds of file trackfeed hands over are read, none of them one that
  // names other files or addresses to open. MPEG audio is none of them: it is sent as it is.
  static const char DEMUXERS[] = "flac,ogg,wav,w64,avi,mov,matroska,aiff,asf,ape,wv,caf,aac";
  std::string url = std::string("file:") + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", DEMUXERS, 0);
  int opened = avformat_open_input(&s->format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0)
    return -1;
  *why = "no audio stream";
  if (avformat_find_stream_info(s->format, nullptr) < 0)
    return -1;
  const AVCodec* decoder = nullptr;
  s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s->stream < 0 || !decoder)
    return -1;
  // Only the audio is read on: a video's pictures are never demuxed further.
  for (unsigned i = 0; i < s->format->nb_streams; ++i)
    if (static_cast<int>(i) != s->stream)
      s->format->streams[i]->discard = AVDISCARD_ALL;
  *why = "its audio can't be decoded";
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->packet || !s->frame || open_decoder(s, decoder) < 0)
    return -1;
  s->skip = 0;
  return 0;
}

int64_t source_duration_ms(const source& s) {
  if (s.format->duration > 0)
    return av_rescale(s.format->duration, 1000, AV_TIME_BASE);
  const AVStream* stream = s.format->streams[s.stream];
  if (stream->duration > 0)
    return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
  return 0;
}

const char* source_tag(const source& s, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(s.format->metadata, key, nullptr, 0);
  if (!e)
    e = av_dict_get(s.format->streams[s.stream]->metadata, key, nullptr, 0);
  return e && e->value[0] ? e->value : nullptr;
}

int seek_source(source* s, int64_t ms) {
  int64_t ts = av_rescale(ms, AV_TIME_BASE, 1000);
  if (avformat_seek_file(s->format, -1, INT64_MIN, ts, ts, 0) < 0)
    return -1;
  avcodec_flush_buffers(s->codec);
  s->start_ms = ms;
  s->skip = -1;  // known from the first frame decoded
  return 0;
}

int decode_source(source* s, int (*take)(const int16_t*, int, void*), void* context) {
  for (;;) {
    int err = av_read_frame(s->format, s->packet);
    if (err < 0)
      break;  // the end, or a file cut short: what was read is played
    if (s->packet->stream_index == s->stream)
      avcodec_send_packet(s->codec, s->packet);  // a damaged packet is passed over
    av_packet_unref(s->packet);
    int result = drain_decoder(s, take, context);
    if (result != 0)
      return result;
  }
  avcodec_send_packet(s->codec, nullptr);
  int result = drain_decoder(s, take, context);
  return result != 0 ? result : resample(s, nullptr, take, context);
}

void close_source(source* s) {
  free(s->pcm);
  swr_free(&s->resampler);
  avcodec_free_context(&s->codec);
  av_frame_free(&s->frame);
  av_packet_free(&s->packet);
  avformat_close_input(&s->format);
}

#pragma once
// The codec table and interceptor list a peer connection is built with.
//
// This stack carries data channels only: media sections in an offer are rejected, so nothing
// here is ever negotiated. The table is kept as plain data so that the set-up reads as the
// usual sequence (register codecs, register interceptors) and so that a media-capable stack
// could take it over; building RTP machinery nobody uses would only add attack surface.
#include <string>
#include <vector>

#include "support/result.h"

namespace corvane::rtc {

struct Codec {
  std::string kind;       // "audio" or "video"
  std::string mime_type;  // e.g. "audio/opus"
  unsigned clock_rate = 0;
  unsigned channels = 0;
  std::string fmtp;
  std::vector<std::string> feedback;  // e.g. "nack", "nack pli", "transport-cc"
};

class MediaEngine {
 public:
  Result<void> register_default_codecs();
  void add_feedback(const std::string& kind, const std::string& feedback);
  void add_header_extension(const std::string& kind, const std::string& uri);

  const std::vector<Codec>& codecs() const { return codecs_; }
  const std::vector<std::string>& header_extensions(const std::string& kind) const;

 private:
  std::vector<Codec> codecs_;
  std::vector<std::string> audio_extensions_;
  std::vector<std::string> video_extensions_;
};

// The default interceptors, in registration order, as names: NACK responder and generator,
// RTCP receiver and sender reports, transport-wide congestion-control feedback.
class InterceptorRegistry {
 public:
  Result<void> register_default_interceptors(MediaEngine& engine);
  const std::vector<std::string>& interceptors() const { return interceptors_; }

 private:
  std::vector<std::string> interceptors_;
};

}  // namespace corvane::rtc

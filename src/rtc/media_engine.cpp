/*
 * Keeps the codec list offered for audio and video, plus a header-extension list for each kind.
 * The interceptor registry records interceptor names and, when it registers its defaults, adds
 * NACK and transport-cc feedback and the transport-cc header extension to the engine it is given.
 */
#include "rtc/media_engine.h"

namespace corvane::rtc {

namespace {
constexpr const char* kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
}

Result<void> MediaEngine::register_default_codecs() {
  // Assignment replaces the whole list, so any feedback added earlier is lost: this must run
  // before register_default_interceptors.
  codecs_ = {
      {"audio", "audio/opus", 48000, 2, "minptime=10;useinbandfec=1", {}},
      {"audio", "audio/G722", 8000, 0, "", {}},
      {"audio", "audio/PCMU", 8000, 0, "", {}},
      {"audio", "audio/PCMA", 8000, 0, "", {}},
      {"video", "video/VP8", 90000, 0, "", {}},
      {"video", "video/VP9", 90000, 0, "profile-id=0", {}},
      {"video", "video/VP9", 90000, 0, "profile-id=1", {}},
      {"video", "video/H264", 90000, 0,
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f", {}},
      {"video", "video/H264", 90000, 0,
       "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f", {}},
      {"video", "video/H264", 90000, 0,
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", {}},
      {"video", "video/H264", 90000, 0,
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640032", {}},
      {"video", "video/AV1", 90000, 0, "", {}},
      {"video", "video/H265", 90000, 0, "", {}},
  };
  return {};
}

void MediaEngine::add_feedback(const std::string& kind, const std::string& feedback) {
  // Appends to every codec whose kind matches, with no duplicate check; a kind with no codecs gets
  // nothing.
  for (auto& codec : codecs_)
    if (codec.kind == kind) codec.feedback.push_back(feedback);
}

void MediaEngine::add_header_extension(const std::string& kind, const std::string& uri) {
  (kind == "audio" ? audio_extensions_ : video_extensions_).push_back(uri);
}

const std::vector<std::string>& MediaEngine::header_extensions(const std::string& kind) const {
  return kind == "audio" ? audio_extensions_ : video_extensions_;
}

// Each call appends again, so calling it twice duplicates the feedback entries, the extensions and
// the interceptor names.
Result<void> InterceptorRegistry::register_default_interceptors(MediaEngine& engine) {
  engine.add_feedback("video", "nack");
  engine.add_feedback("video", "nack pli");
  interceptors_.push_back("nack-responder");
  interceptors_.push_back("nack-generator");
  interceptors_.push_back("rtcp-receiver-report");
  interceptors_.push_back("rtcp-sender-report");
  engine.add_feedback("video", "transport-cc");
  engine.add_header_extension("video", kTransportCcUri);
  engine.add_feedback("audio", "transport-cc");
  engine.add_header_extension("audio", kTransportCcUri);
  interceptors_.push_back("transport-cc-feedback");
  return {};
}

}  // namespace corvane::rtc

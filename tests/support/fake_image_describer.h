#pragma once

// Test doubles of the image description seam: a describer that answers from
// a script (one answer per call, the last repeating; an optional delay that
// ends early when its stop token fires) and records what it was asked, and a
// media service that hands it out.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/inputs/media_routing.h"

namespace corvexa::testing {

class FakeImageDescriber : public runtime::inputs::ImageDescriber {
 public:
  using Answer = std::expected<std::string, std::string>;

  explicit FakeImageDescriber(std::vector<Answer> answers, std::chrono::milliseconds delay = {})
      : answers_(std::move(answers)), delay_(delay) {}

  Answer describe(const runtime::inputs::ImageInput& image, std::stop_token stop) override {
    std::size_t i = 0;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(std::visit([](const auto& v) { return std::string(v.media_type); }, image));
      i = std::min(asked_.size(), answers_.size()) - 1;
    }
    if (delay_.count() > 0) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, delay_, [] { return false; });
    }
    return answers_[i];
  }

  // The media type of each image asked about, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
  std::chrono::milliseconds delay_;
  std::vector<std::string> asked_;
};

// Hands out one shared describer (the service keeps it for inspection).
class FakeImageDescriptionService : public runtime::inputs::ImageDescriptionService {
 public:
  explicit FakeImageDescriptionService(std::shared_ptr<FakeImageDescriber> describer, bool enabled = true)
      : describer_(std::move(describer)), enabled_(enabled) {}

  bool image_description_enabled() const override { return enabled_; }
  std::unique_ptr<runtime::inputs::ImageDescriber> describer_for(const types::CapabilityRouting& routing) override {
    routing_ = routing;
    return std::make_unique<Forward>(describer_);
  }
  const std::optional<types::CapabilityRouting>& last_routing() const { return routing_; }

 private:
  struct Forward : runtime::inputs::ImageDescriber {
    explicit Forward(std::shared_ptr<FakeImageDescriber> target) : target_(std::move(target)) {}
    std::expected<std::string, std::string> describe(const runtime::inputs::ImageInput& image, std::stop_token stop) override {
      return target_->describe(image, std::move(stop));
    }
    std::shared_ptr<FakeImageDescriber> target_;
  };

  std::shared_ptr<FakeImageDescriber> describer_;
  bool enabled_;
  std::optional<types::CapabilityRouting> routing_;
};

}  // namespace corvexa::testing

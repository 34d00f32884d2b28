#pragma once

// The middleware stack: layers that each take the request and the rest of the
// stack, and may answer early or decorate what the rest answers. Layers are
// plain synchronous functions over the server's own message types, so a stack
// can be exercised in a test without a socket. Immutable once built; shared
// by all server threads.

#include <functional>
#include <string>
#include <vector>

#include "api/http/message.h"

namespace corvexa::api {

class Pipeline;

// The rest of the stack, as seen from one layer.
class Next {
 public:
  HttpResponse operator()(HttpRequest& request) const;

 private:
  friend class Pipeline;
  Next(const Pipeline& pipeline, std::size_t index) : pipeline_(&pipeline), index_(index) {}
  const Pipeline* pipeline_;
  std::size_t index_;
};

using Middleware = std::function<HttpResponse(HttpRequest&, const Next&)>;
using Endpoint = std::function<HttpResponse(HttpRequest&)>;

// A named layer, so that the order can be inspected and tested.
struct Layer {
  std::string name;
  Middleware run;
};

class Pipeline {
 public:
  // `layers` outermost first; `endpoint` answers what passes them all.
  Pipeline(std::vector<Layer> layers, Endpoint endpoint)
      : layers_(std::move(layers)), endpoint_(std::move(endpoint)) {}

  HttpResponse handle(HttpRequest& request) const { return run(0, request); }
  const std::vector<Layer>& layers() const { return layers_; }

 private:
  friend class Next;
  HttpResponse run(std::size_t index, HttpRequest& request) const {
    if (index >= layers_.size()) return endpoint_(request);
    return layers_[index].run(request, Next(*this, index + 1));
  }

  std::vector<Layer> layers_;
  Endpoint endpoint_;
};

inline HttpResponse Next::operator()(HttpRequest& request) const { return pipeline_->run(index_, request); }

}  // namespace corvexa::api

#include "core/semaphore.h"

namespace corvexa::core {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

Semaphore::Permit::~Permit() {
  if (owner_) owner_->release();
}

std::shared_ptr<Semaphore> Semaphore::make(std::size_t permits) {
  return std::shared_ptr<Semaphore>(new Semaphore(permits));
}

std::optional<Semaphore::Permit> Semaphore::acquire(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, stop, [this] { return closed_ || available_ > 0; }) || closed_) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (closed_ || available_ == 0) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

void Semaphore::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  freed_.notify_all();
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void Semaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++available_;
  }
  freed_.notify_one();
}

}  // namespace corvexa::core

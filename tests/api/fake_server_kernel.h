/*
 * Stands in for the server's kernel so that routes can be run without a real one. Home and
 * configuration are fixed at construction; the other answers come from public members, which a
 * test fills in and may change later, since each getter reads its member anew at every call.
 */
#pragma once

// A ServerKernel over a configuration given by the test.

#include <memory>

#include "api/server/server_kernel.h"
#include "kernel/api/kernel_ports.h"

namespace corvexa::testing {

class FakeServerKernel final : public api::ServerKernel {
 public:
  explicit FakeServerKernel(std::filesystem::path home, types::KernelConfig config = {})
      : home_(std::move(home)), config_(std::make_shared<const types::KernelConfig>(std::move(config))) {}

  std::shared_ptr<const types::KernelConfig> config_ref() const override { return config_; }
  std::filesystem::path home_dir() const override { return home_; }
  bool database_probe_ok() const override { return database_ok; }
  bool embedding_available() const override { return false; }
  api::KernelGauges gauges() const override { return kernel_gauges; }
  std::vector<api::MetricsAgent> metrics_agents() const override { return agents; }
  std::shared_ptr<memory::ConnectionPool> connection_pool() const override { return pool; }
  std::shared_ptr<memory::AuditLog> audit_log() const override { return audit; }
  void start_background_agents() override {}
  bool socket_held_by_tool_child(std::uint64_t socket_inode) const override {
    // Zero means no child socket is set, so the first check keeps an inode of 0 from matching the
    // unset field.
    return tool_child_socket != 0 && socket_inode == tool_child_socket;
  }
  // Only counts, so a test can assert how many times shutdown was asked for.
  void shutdown() override { ++shutdowns; }
  std::shared_ptr<api::chat::ChatKernel> chat_kernel() const override { return chat; }
  const kernel::KernelPorts& ports() const override { return kernel_ports; }

  // Null until the test sets it, as are pool and audit below; their getters hand the null on
  // unchanged.
  std::shared_ptr<api::chat::ChatKernel> chat;
  // The ports the routes under test reach; fakes from support/fake_ports.h.
  kernel::KernelPorts kernel_ports;
  bool database_ok = true;
  api::KernelGauges kernel_gauges;
  std::vector<api::MetricsAgent> agents;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::shared_ptr<memory::AuditLog> audit;
  int shutdowns = 0;
  std::uint64_t tool_child_socket = 0;  // the one socket inode a tool child "holds"; 0: none

 private:
  std::filesystem::path home_;
  std::shared_ptr<const types::KernelConfig> config_;
};

}  // namespace corvexa::testing

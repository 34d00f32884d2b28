// The scripted fake OpenAI-compatible provider as a program of its own, for
// the browser tests, which run in Node.js and cannot host it themselves.
//
//   browser_fake_provider <reply> [<reply> ...]
//
// Each reply is answered, in order, as a streamed chat completion, one chunk
// per word; a reply written "tool:<name>:<arguments JSON>" is streamed as one
// call of that tool instead, and one written "chat:<text>" is answered as one
// blocking chat completion of that text. The first line printed is "port=<n>"; the program serves until its
// standard input closes (the parent ended or closed the pipe), then prints
// every request path it received, one per line after "requests:".

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_openai_server.h"

int main(int argc, char** argv) {
  using corvexa::testing::FakeOpenAiServer;
  if (argc < 2) {
    std::cerr << "usage: browser_fake_provider <reply> [<reply> ...]\n";
    return 2;
  }
  FakeOpenAiServer provider;
  constexpr std::string_view kToolPrefix = "tool:";
  constexpr std::string_view kChatPrefix = "chat:";
  for (int i = 1; i < argc; ++i) {
    std::vector<corvexa::Json> chunks;
    const std::string reply = argv[i];
    if (reply.starts_with(kChatPrefix)) {
      provider.enqueue_chat(reply.substr(kChatPrefix.size()), {}, FakeOpenAiServer::Usage{12, 6});
      continue;
    }
    const std::size_t name_end = reply.find(':', kToolPrefix.size());
    if (reply.starts_with(kToolPrefix) && name_end != std::string::npos) {
      const std::string name = reply.substr(kToolPrefix.size(), name_end - kToolPrefix.size());
      chunks.push_back(FakeOpenAiServer::tool_call_chunk(0, "call_" + std::to_string(i), name, reply.substr(name_end + 1)));
      chunks.push_back(FakeOpenAiServer::finish_chunk("tool_calls"));
      chunks.push_back(FakeOpenAiServer::usage_chunk(12, 6));
      provider.enqueue_stream(chunks);
      continue;
    }
    std::size_t start = 0;
    while (start < reply.size()) {
      const std::size_t space = reply.find(' ', start);
      const std::size_t end = space == std::string::npos ? reply.size() : space + 1;
      chunks.push_back(FakeOpenAiServer::text_chunk(reply.substr(start, end - start)));
      start = end;
    }
    chunks.push_back(FakeOpenAiServer::finish_chunk("stop"));
    chunks.push_back(FakeOpenAiServer::usage_chunk(12, 6));
    provider.enqueue_stream(chunks);
  }
  std::cout << "port=" << provider.port() << std::endl;
  while (std::cin.get() != std::char_traits<char>::eof()) {
  }
  std::cout << "requests:\n";
  for (const auto& request : provider.requests()) std::cout << request.method << " " << request.path << "\n";
  return 0;
}

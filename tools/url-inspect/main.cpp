// url-inspect INPUT [BASE]: prints the parsed URL's getters as one JSON object, or
// {"failure": true}. With --batch, reads JSON lines {"input": ..., "base": ...} from standard
// input and answers each with one line, so another implementation can be compared in bulk.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

using vantro::url::Url;

nlohmann::json inspect(const std::string& input, const std::optional<std::string>& base) {
  vantro::Result<Url> url = base ? Url::parse(input, std::string_view(*base)) : Url::parse(input);
  if (!url) return {{"failure", true}};
  return {
      {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
      {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port()},         {"pathname", url->pathname()},
      {"search", url->search()},     {"hash", url->hash()}};
}

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int run_batch() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json request;
    try {
      request = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
      std::cout << "{\"error\": \"unreadable request\"}\n";
      continue;
    }
    std::optional<std::string> base;
    if (request.contains("base") && request["base"].is_string()) {
      base = request["base"].get<std::string>();
    }
    std::cout << dump(inspect(request.value("input", std::string()), base)) << '\n';
  }
  std::cout.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--batch") return run_batch();
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: url-inspect INPUT [BASE]\n       url-inspect --batch < requests.jsonl\n";
    return 2;
  }
  std::optional<std::string> base;
  if (argc == 3) base = argv[2];
  std::cout << dump(inspect(argv[1], base)) << '\n';
  return 0;
}

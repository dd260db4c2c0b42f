// Decoding what Vault answers: the login answer, the answer to a secret's
// read, the secret's key/value map into the server record and into plain
// texts, the record's masked log line, and the secret path built from
// configured markers. A decoding failure of a successful answer must never
// quote it: it holds the token or the secrets.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vault/client.hpp"
#include "tools/vault/vault.hpp"

namespace {

// A distinctive value the input may carry; it must not come back in an error.
const std::string kSecret = "S3cr3tValue";

void checkNotQuoted(const base::Error& error, const std::string& json) {
  if (json.find(kSecret) != std::string::npos && error.text().find(kSecret) != std::string::npos) __builtin_trap();
}

void checkDecoding(const std::string& json) {
  auto server = vault::decodeServer(json);
  if (server) {
    // With the non-secret fields fixed, a password can only show in the line
    // by not being masked.
    vault::VaultServer plain = *server;
    for (std::string* open : {&plain.TAVREL_PATH, &plain.CLUSTER_1C_USER, &plain.COMMON_1C_USER, &plain.JENKINS_USER,
                              &plain.MSSQL_1C_USER, &plain.TEMP_SQL_FILE}) {
      *open = "x";
    }
    std::string line = vault::maskedRecord(plain);
    for (const std::string* pass :
         {&plain.CLUSTER_1C_PASS, &plain.COMMON_1C_USER_PASSWORD, &plain.JENKINS_PASS, &plain.MSSQL_1C_PASS}) {
      if (pass->size() > 8 && pass->find('*') == std::string::npos && line.find(*pass) != std::string::npos) {
        __builtin_trap();
      }
    }
  } else {
    checkNotQuoted(server.error(), json);
  }
  // Its errors may name a key (keys are names, not secrets), never a value.
  (void)vault::decodeTexts(json);
}

constexpr const char* kAddress = "https://vault.example:8200";

void checkAnswers(FuzzedDataProvider& input, bool login) {
  long status = input.PickValueInArray<long>({200, 200, 200, 204, 301, 400, 403, 404, 500, 503});
  std::string body = input.ConsumeRemainingBytesAsString();
  bool quotesSecret = body.find(kSecret) != std::string::npos;
  if (login) {
    auto token = vault::decodeLoginAnswer(kAddress, status, body);
    if (!token && status < 300 && quotesSecret && token.error().text().find(kSecret) != std::string::npos) {
      __builtin_trap();
    }
    return;
  }
  auto secret = vault::decodeReadAnswer(kAddress, "secrets/data/Clients/A/B", status, body);
  if (!secret) {
    if (status < 300 && quotesSecret && secret.error().text().find(kSecret) != std::string::npos) __builtin_trap();
    return;
  }
  // The text handed on is JSON the decoders take.
  checkDecoding(*secret);
}

void checkPaths(FuzzedDataProvider& input) {
  std::string mount = input.ConsumeRandomLengthString(64);
  std::string path = input.ConsumeRandomLengthString(128);
  std::vector<std::string> replacements{input.ConsumeRandomLengthString(64), input.ConsumeRandomLengthString(64)};
  std::string secretPath = vault::getSecretPath(mount, path, replacements);
  std::string escaped = vault::escapePath(secretPath);
  for (char c : escaped) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '?' || c == '#') __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the check, the rest is its input.
  if (size == 0) return 0;
  FuzzedDataProvider input(data + 1, size - 1);
  switch (data[0] & 3) {
    case 0: checkDecoding(input.ConsumeRemainingBytesAsString()); break;
    case 1: checkPaths(input); break;
    case 2: checkAnswers(input, true); break;
    default: checkAnswers(input, false); break;
  }
  return 0;
}

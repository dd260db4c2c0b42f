/*
 * Finds the region to sign a bucket's requests for, from the location answer or, when that is
 * refused, from the region named in the refusal. Whatever the service answers, the caller gets a
 * region name.
 */
#include "lib/s3client/region.hpp"

#include "lib/s3client/xml.hpp"

namespace s3client {

std::string regionOfLocation(std::string_view constraint) {
  if (constraint.empty()) return std::string(kDefaultRegion);
  if (constraint == "EU") return "eu-west-1";
  return std::string(constraint);
}

base::Result<std::string> lookupRegion(const Connection& connection, Session& session, const std::string& bucket,
                                       const RetryPolicy& policy) {
  // The closing true sets answerIsResult: send then hands back a refusal as a value, and its body
  // can be read for the region below.
  Request request{"GET", bucket, "", {{"location", ""}}, {}, {}, {}, true};
  auto answer = send(connection, session, request, std::string(kDefaultRegion), policy);
  if (!answer)
    return base::fail(base::Error::wrap(answer.error(), "Не удалось определить регион бакета %s: %w", bucket));
  if (answer->status < 200 || answer->status > 299) {
    // A regional endpoint refuses the us-east-1 signature and names its region.
    std::optional<ServiceError> refusal = parseError(answer->body);
    return refusal && !refusal->Region.empty() ? refusal->Region : std::string(kDefaultRegion);
  }
  std::optional<std::string> location = parseLocation(answer->body);
  // An answer that does not parse as a location ends in the same default as an empty one.
  return location ? regionOfLocation(*location) : std::string(kDefaultRegion);
}

}  // namespace s3client

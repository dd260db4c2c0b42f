#include "config/readers.hpp"

#include <yaml-cpp/yaml.h>

#include "config/commandTree.hpp"
#include "platform/files.hpp"

namespace config {

namespace {

// Decoding failures carry the position in the file and what did not fit.
base::Error decodeError(const YAML::Node& node, const std::string& what) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return base::Error(what);
  return base::Error::make("line %d, column %d: %s", mark.line + 1, mark.column + 1, what);
}

std::string describe(const YAML::Node& node) {
  if (node.IsMap()) return "a mapping";
  if (node.IsSequence()) return "a sequence";
  return "the value " + base::quote(node.Scalar());
}

base::Status decodeFlag(const YAML::Node& node, const FlagDecl& flag, FieldRef ref) {
  if (node.IsNull()) return {};
  if (!node.IsScalar()) return std::unexpected(decodeError(node, "cannot decode " + describe(node) + " into a text"));
  if (auto* text = std::get_if<std::string*>(&ref)) {
    if (!hasForm(flag.form, node.Scalar())) {
      return std::unexpected(
          decodeError(node, "cannot decode " + describe(node) + " into " + std::string(flag.form->expected)));
    }
    **text = node.Scalar();
    return {};
  }
  try {
    if (auto* on = std::get_if<bool*>(&ref)) {
      **on = node.as<bool>();
    } else {
      *std::get<std::int64_t*>(ref) = node.as<std::int64_t>();
    }
  } catch (const YAML::Exception&) {
    const char* kind = std::holds_alternative<bool*>(ref) ? "a switch (true or false)" : "an integer";
    return std::unexpected(decodeError(node, "cannot decode " + describe(node) + " into " + kind));
  }
  return {};
}

// Fills the fields of one command record from a mapping, by exact key.
base::Status decodeRecord(const YAML::Node& node, const CommandDecl& record, GlobalConf& conf) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return std::unexpected(decodeError(node, "cannot decode " + describe(node) + " into a record"));
  for (const FlagDecl& flag : record.flags) {
    if (YAML::Node value = node[std::string(flag.yamlKey)]; value.IsDefined()) {
      if (auto decoded = decodeFlag(value, flag, flag.ref(conf)); !decoded) return decoded;
    }
  }
  for (const CommandDecl& sub : record.commands) {
    if (YAML::Node value = node[std::string(sub.yamlKey)]; value.IsDefined()) {
      if (auto decoded = decodeRecord(value, sub, conf); !decoded) return decoded;
    }
  }
  return {};
}

const CommandDecl& vaultRecord() {
  for (const CommandDecl& group : commandTree().commands) {
    if (group.field == "Vault") return group;
  }
  return commandTree();
}

// Decodes a document's top level as the given record.
base::Result<GlobalConf> decodeText(const std::string& text, const std::string& path, const CommandDecl& topLevel) {
  GlobalConf conf;
  try {
    YAML::Node document = YAML::Load(text);
    if (auto decoded = decodeRecord(document, topLevel, conf); !decoded) {
      return std::unexpected(base::Error::wrap(decoded.error(), "в файле %q: %w", path));
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(base::Error::wrap(base::Error(e.what()), "в файле %q: %w", path));
  }
  return conf;
}

base::Result<GlobalConf> decodeFile(const std::string& path, const CommandDecl& topLevel) {
  auto text = platform::ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  return decodeText(*text, path, topLevel);
}

}  // namespace

base::Result<GlobalConf> ParseAllConf(const std::string& text, const std::string& path) {
  return decodeText(text, path, commandTree());
}

base::Result<GlobalConf> GetAllConf(const std::string& path) { return decodeFile(path, commandTree()); }

base::Result<Vault> GetVaultConf(const std::string& path) {
  auto conf = decodeFile(path, vaultRecord());
  if (!conf) return std::unexpected(conf.error());
  return conf->Vault;
}

}  // namespace config

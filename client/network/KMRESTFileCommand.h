/*
 * Declares the file-upload command and its factory, which takes an optional file name and an
 * optional session token.
 */
#pragma once

#include "client/network/KMRESTCommand.h"

// The upload of a file's bytes.
class KMRESTFileCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  static std::shared_ptr<KMRESTFileCommand> uploadCommandForFileWithName(
      const std::optional<std::string>& fileName, std::optional<std::string> sessionToken);

  std::string className() const override { return "KMRESTFileCommand"; }
};

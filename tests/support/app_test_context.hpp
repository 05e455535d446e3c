#pragma once
// The test context for the dispatcher and the app layer's commands: TestContext's fakes over the
// app layer's context, whose updater and pending update a test points at its own.
//
//   test::AppTestContext context;
//   context.updater = &settings;
//   context.pending_update = &pending;
//   dispatch_command(call, context);

#include "app/command.hpp"
#include "support/test_context.hpp"

namespace quorvel::test {

using AppTestContext = BasicTestContext<app::CommandContext>;

}  // namespace quorvel::test

// The contract suites' folder on the stand-in: a temporary world with drive C:.
#include "contract.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo::test::contract {

struct Scratch::Platform {
  TempWorld world{"c"};
};

Scratch::Scratch() : platform_(std::make_unique<Platform>()), root_("C:\\contract") {
  EXPECT_TRUE(os::fs::create_dir(root_));
}

Scratch::~Scratch() = default;

bool Scratch::hold_exclusively(const std::string&) { return false; }

bool on_wine() { return false; }

}  // namespace ruvo::test::contract

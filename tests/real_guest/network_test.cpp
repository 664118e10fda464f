// The client takes the network away and gives it back: kavlor sets the VM's
// cable, and the real guest's network card loses and regains its carrier.
#include "tests/real_guest/real_guest.h"

namespace e2e {
namespace {

constexpr double NETWORK_OFF_AT = 40, NETWORK_ON_AT = 50;

class RealGuestNetwork : public REAL_GUEST_SCENARIO {};

TEST_F(RealGuestNetwork, OffAndOnReachTheGuestsLink) {
  ASSERT_TRUE(use_real_guest());
  ASSERT_TRUE(give_orders("WORK=0\nTICK_BLOCKS=500\n"));
  job.enable("enable_network");
  client.schedule = {std::to_string(NETWORK_OFF_AT) + " network_off", std::to_string(NETWORK_ON_AT) + " network_on"};
  ASSERT_TRUE(launch());
  auto link = [&] { return read_text(dir.in_shared("link")); };
  ASSERT_TRUE(wait_for([&] { return link() == "1\n"; }, NETWORK_OFF_AT - 5))
      << "the guest's link was not up before the network went off\n" << evidence();
  ASSERT_TRUE(wait_for([&] { return link() == "0\n"; }, NETWORK_ON_AT)) << evidence();
  EXPECT_EQ(stand_in.vm_info(vm_name(), "cableconnected1"), "off");
  ASSERT_TRUE(wait_for([&] { return link() == "1\n"; }, 40)) << evidence();
  EXPECT_EQ(stand_in.vm_info(vm_name(), "cableconnected1"), "on");

  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(120));
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(commands_run({"controlvm", "setlinkstate1", "off"}), 1);
  EXPECT_EQ(commands_run({"controlvm", "setlinkstate1", "on"}), 1);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e

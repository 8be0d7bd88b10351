// The window's poll runner when what follows a failed poll goes wrong: the input barrier's
// message never comes back, or the error box itself raises. Either way polling goes on.
#include "app/InputBarrier.h"
#include "app/WidgetText.h"
#include "support/FakeDevice.h"
#include "support/WindowFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>

namespace {

// A window system that swallows the barrier's message.
class LostBarrier : public InputBarrier {
public:
    void after(std::function<void()>) override { ++lost; }
    int lost = 0;
};

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

class PollRunnerTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
        form->IdHTTP1.setPort(rf.port());
        setText(form->IP_RF4600, "127.0.0.1");
        form->BtnConnectRF4600->click();
        form->TimerRF4600->stop(); // the test makes every tick itself
    }
    FakeDevice rf;
};

} // namespace

TEST_F(PollRunnerTest, ALostBarrierMessageDelaysTheBoxButNeverThePolls)
{
    auto barrier = std::make_unique<LostBarrier>();
    LostBarrier& lost = *barrier;
    form->setInputBarrier(std::move(barrier));
    form->setBarrierWaitMs(200);
    rf.enqueue(kNotFound);
    rf.setDefault({ FakeDevice::ok("<n0>Back</n0>") });

    form->TimerRF4600Timer();
    EXPECT_EQ(lost.lost, 1);
    ASSERT_TRUE(processUntil([&] { return !dialogs.boxes.empty(); }, 5000));
    EXPECT_EQ(dialogs.texts(DialogLog::Box::Error),
        std::vector<std::string> { "HTTP/1.1 404 Not Found." });

    form->TimerRF4600Timer();
    EXPECT_EQ(rf.requestCount(), 2);
    EXPECT_EQ(cellText(form->GridRFPlugs, 0, 0), "Back");
}

TEST_F(PollRunnerTest, AnErrorBoxThatRaisesLeavesThePanelFreeToPollAndFailAgain)
{
    rf.setDefault({ kNotFound });
    dialogs.whileOpen = [](const DialogLog::Box&) { throw std::runtime_error("no display"); };
    form->TimerRF4600Timer();
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);

    dialogs.whileOpen = nullptr;
    form->TimerRF4600Timer();
    settle();
    EXPECT_EQ(rf.requestCount(), 2);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
}

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <memory>
#include <set>

#include "hub/CTappedOutput.h"
#include "platform/CDaqOutput.h"
#include "platform/CSimulatedDevice.h"
#include "tests/ScopedEnv.h"

namespace {

QString Bits(std::uint8_t bits) {
    return QString::number(bits, 2).rightJustified(8, u'0');
}

QString Heard(int port, std::uint8_t lines, const CTappedOutput::Image& image, int code) {
    return QString("tap %1 %2 [%3 %4 %5 %6] %7")
        .arg(port)
        .arg(Bits(lines))
        .arg(image[0], 2, 16, QChar(u'0'))
        .arg(image[1], 2, 16, QChar(u'0'))
        .arg(image[2], 2, 16, QChar(u'0'))
        .arg(image[3], 2, 16, QChar(u'0'))
        .arg(code);
}

// A card that holds its lines and refuses the ports it is told to, keeping their lines.
class FakeCard : public CDigitalOutput {
public:
    explicit FakeCard(QStringList* calls) : calls(calls) {}
    int Open(const QString& device) override {
        *calls << "open " + device;
        return kOk;
    }
    int WritePort(int port, std::uint8_t bits) override {
        *calls << QString("write %1").arg(port);
        if (port < 0 || port > 3) {
            return kBadPort;
        }
        if (refused.contains(port)) {
            return kNoDevice;
        }
        lines[port] = bits;
        return kOk;
    }
    std::uint8_t ReadPort(int port) const override { return lines[port]; }
    void WritesDone() override { *calls << "done"; }
    void Close() override { *calls << "close"; }

    CTappedOutput::Image lines{};
    std::set<int> refused;

private:
    QStringList* calls;
};

struct Tapped {
    Tapped() {
        auto inner = std::make_unique<FakeCard>(&calls);
        card = inner.get();
        out = std::make_unique<CTappedOutput>(
            std::move(inner),
            [this](int port, std::uint8_t lines, const CTappedOutput::Image& image, int code) {
                calls << Heard(port, lines, image, code);
            });
    }
    QStringList calls;
    FakeCard* card = nullptr;
    std::unique_ptr<CTappedOutput> out;
};

// The tap hears a switch only once its ports have all gone to the card, back to back:
// at WritesDone, or at the next call that is not a write.
TEST(TappedOutput, HearsASwitchAfterItsLastWrite) {
    const struct {
        const char* name;
        std::function<void(CDigitalOutput&)> op;
        QStringList calls;
    } cases[] = {
        {"a VALVE row's ports, then done",
         [](CDigitalOutput& o) {
             o.WritePort(0, 0x01);
             o.WritePort(1, 0x80);
             o.WritesDone();
         },
         {"write 0", "write 1", "done", "tap 0 00000001 [01 00 00 00] 0",
          "tap 1 10000000 [01 80 00 00] 0"}},
        {"a write, then another card",
         [](CDigitalOutput& o) {
             o.WritePort(2, 0x03);
             o.Open("Sim2");
         },
         {"write 2", "tap 2 00000011 [00 00 03 00] 0", "open Sim2"}},
        {"a write, then closing",
         [](CDigitalOutput& o) {
             o.WritePort(3, 0xF0);
             o.Close();
         },
         {"write 3", "tap 3 11110000 [00 00 00 f0] 0", "close"}},
        {"reading back hands nothing over",
         [](CDigitalOutput& o) {
             o.WritePort(1, 0x0F);
             o.ReadPort(1);
         },
         {"write 1"}},
        {"writes that reach no port are not heard",
         [](CDigitalOutput& o) {
             o.WritePort(4, 0xFF);
             o.WritePort(-1, 0xFF);
             o.WritesDone();
         },
         {"write 4", "write -1", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tapped t;
        c.op(*t.out);
        EXPECT_EQ(t.calls, c.calls);
    }
}

// A refused write shows the lines as the card kept them, not the ones asked for.
TEST(TappedOutput, ARefusedWriteShowsTheCardsOwnLines) {
    Tapped t;
    t.card->lines = {0x11, 0x22, 0x33, 0x44};
    t.card->refused = {1};
    t.out->WritePort(1, 0xFF);
    t.out->WritePort(2, 0xFF);
    t.out->WritesDone();
    EXPECT_EQ(t.calls, (QStringList{"write 1", "write 2", "done", "tap 1 11111111 [11 22 33 44] -4",
                                    "tap 2 11111111 [11 22 ff 44] 0"}));
}

// More writes than one switch holds before anything is done: none lost, in order.
TEST(TappedOutput, ALongRunOfWritesIsHeardWhole) {
    Tapped t;
    for (int i = 0; i < 20; ++i) {
        t.out->WritePort(i % 4, static_cast<std::uint8_t>(i));
    }
    t.out->WritesDone();
    QStringList taps = t.calls.filter("tap ");
    ASSERT_EQ(taps.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(taps[i].startsWith(QString("tap %1 %2").arg(i % 4).arg(Bits(i)))) << i;
    }
}

// Through the bench's own DAQ layer: after RUN the image starts from the new card's own
// lines, and a card that is not there shows none, with its code.
TEST(TappedOutput, TheImageIsTheOpenCardsLines) {
    const ScopedEnv simulated(CDaqOutput::kSimVariable);
    const ScopedEnv log(CSimulatedDevice::kLogVariable);
    QStringList heard;
    CTappedOutput out(std::make_unique<CDaqOutput>(),
                      [&heard](int port, std::uint8_t lines, const CTappedOutput::Image& image,
                               int code) { heard << Heard(port, lines, image, code); });
    const auto write = [&out](const char* device, int port, std::uint8_t bits) {
        out.Open(device);
        out.WritePort(port, bits);
        out.WritesDone();
    };
    write("Sim1", 0, 0x01);
    write("Sim2", 1, 0x02);
    write("Sim1", 2, 0x04);
    write("Dev256", 3, 0x08);
    EXPECT_EQ(heard,
              (QStringList{"tap 0 00000001 [01 00 00 00] 0", "tap 1 00000010 [00 02 00 00] 0",
                           "tap 2 00000100 [01 00 04 00] 0", "tap 3 00001000 [00 00 00 00] -4"}));
}

}  // namespace

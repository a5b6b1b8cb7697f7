#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

struct udev;
struct udev_monitor;
class QSocketNotifier;

// Device arrival and removal, from a udev monitor whose descriptor the GUI loop watches: USB devices, disks,
// HID devices and network adapters, the kinds the main window follows.
namespace pemro {

struct DeviceChange {
    bool arrival = false;
    std::string identifier; // the device's instance path, upper case, '\' between its parts
    std::string text;       // "Adding %s\r\n" or "Removing %s\r\n"
    std::string name;       // model or description, else "Unknown"; empty for a virtual device
};

// The text and whether the device is looked up: a virtual device (the "ROOT" enumerator of old) is not.
[[nodiscard]] DeviceChange DescribeDeviceChange(bool arrival, std::string identifier);

class DeviceWatch final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const DeviceChange&)>;
    ~DeviceWatch() override;

    // Null, with the system's text in error, when the monitor cannot be set up.
    [[nodiscard]] static std::unique_ptr<DeviceWatch> Start(Handler handler, std::string& error);

private:
    explicit DeviceWatch(Handler handler);
    void Readable();

    Handler handler_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace pemro

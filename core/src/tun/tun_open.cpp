/*
 * Creates the TUN device through /dev/net/tun and returns its descriptor, actual name and
 * interface index. On a failure the descriptor is closed, which also removes the device, as it is
 * not persistent.
 */
#include "tun/tun_open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace clash::tun {

Result<OpenedDevice> openDevice(const std::string& name)
{
    using R = Result<OpenedDevice>;
    // IFNAMSIZ counts the terminating zero, so 15 characters are the most.
    if (name.size() >= IFNAMSIZ)
        return R::failure("the device name " + name + " is too long");
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return R::failure(std::string("cannot open /dev/net/tun: ") + std::strerror(errno));
    ifreq request{};
    // Exclusive: a device that exists (another program's, persistent or not)
    // is refused instead of being taken over and changed.
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL;
    std::strncpy(request.ifr_name, name.empty() ? "corvel%d" : name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        // Saved because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        // The kernel does not report every taken name as EBUSY, so the name is looked up as well.
        if (error == EBUSY || (!name.empty() && ::if_nametoindex(name.c_str()) != 0))
            return R::failure("a network device named " + name +
                              " already exists; TUN mode creates a device of its own");
        return R::failure("cannot create the TUN device: " + std::string(std::strerror(error)));
    }
    OpenedDevice device;
    device.fd = fd;
    // The kernel has written the final name back, with "%d" replaced by a number.
    device.name = request.ifr_name;
    ifreq index{};
    std::strncpy(index.ifr_name, request.ifr_name, IFNAMSIZ - 1);
    // The index query works on any socket; if it fails, ifindex stays 0 and is caught below.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe >= 0 && ::ioctl(probe, SIOCGIFINDEX, &index) == 0)
        device.ifindex = index.ifr_ifindex;
    if (probe >= 0)
        ::close(probe);
    if (device.ifindex <= 0) {
        ::close(fd);
        return R::failure("the TUN device " + device.name + " has no interface index");
    }
    return device;
}

} // namespace clash::tun

/*
 * Defines the notification interface's virtual destructor out of line, in one place.
 */
#include "platform/local_notifications.h"

LocalNotifications::~LocalNotifications() = default;

import QtQuick
import QtQuick.Controls
import Corvel

// The account tab: who is signed in, the subscription, the account's pages.
Page {
    id: page
    objectName: "userPage"
    title: "个人中心"
}

import QtQuick
import QtQuick.Controls
import Corvel

// The shop tab: one card per plan on sale.
Page {
    id: page
    objectName: "shopPage"
}

#include "gui/disp_message.hpp"

#include <QFont>
#include <QLabel>
#include <QShowEvent>

#include "plot/fonts.hpp"

namespace polychoric::gui {

DispMessage::DispMessage() : QWidget(nullptr, Qt::Window)
{
    setObjectName("DispMessage");
    setWindowTitle("DispMessage");
    // Four of these appear at once in the main run; none should take the
    // keyboard from the main window, whose Close button stays usable.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(438, 135);

    label1 = new QLabel(this);
    label1->setObjectName("label1");
    QFont font(plot::gothic_family(plot::GothicFace::Proportional));
    font.setPointSize(12);
    label1->setFont(font);
    label1->setGeometry(38, 51, 46, 16);
    label1->setText("label1");
}

DispMessage::~DispMessage() = default;

void DispMessage::show() { QWidget::show(); }

void DispMessage::close() { QWidget::close(); }

void DispMessage::SetMsg(const std::string& str) { msg = QString::fromStdString(str) + ": "; }

void DispMessage::ShowMessage(const std::string& s)
{
    label1->setText(msg + QString::fromStdString(s));
    label1->adjustSize();
}

QString DispMessage::text() const { return label1->text(); }

void DispMessage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!loaded_) {
        loaded_ = true;
        DispMessage_Load();
    }
}

void DispMessage::DispMessage_Load() { msg.clear(); }

QSize progress_frame_size(const DispMessage& window)
{
    const QRect frame = window.frameGeometry();
    if (window.isVisible() && frame.size() != window.size()) {
        return frame.size();
    }
    return window.size() + QSize(16, 40);
}

QPoint progress_window_position(int slot, QSize frame, const QRect& available, const QRect& avoid)
{
    constexpr int gap = 8;
    const int w = frame.width();
    const int h = frame.height();

    const int column_height = 4 * h + 3 * gap;
    if (column_height <= available.height()) {
        const int top = available.top() + (available.height() - column_height) / 2;
        for (const int left : {avoid.left() - gap - w, avoid.right() + 1 + gap}) {
            const QRect column(left, top, w, column_height);
            if (available.contains(column) && !column.intersects(avoid)) {
                return {left, top + slot * (h + gap)};
            }
        }
    }

    const int block_width = 2 * w + gap;
    const int block_height = 2 * h + gap;
    if (block_width <= available.width() && block_height <= available.height()) {
        const int left = available.left() + (available.width() - block_width) / 2;
        // Above the main window, below it, or failing both at the top, where
        // it may cover the main window but no progress window covers another.
        for (const int top : {avoid.top() - gap - block_height, avoid.bottom() + 1 + gap, available.top()}) {
            const QRect block(left, top, block_width, block_height);
            if (available.contains(block) && (!block.intersects(avoid) || top == available.top())) {
                return {left + (slot % 2) * (w + gap), top + (slot / 2) * (h + gap)};
            }
        }
    }

    // A screen too small for four side by side: a cascade that leaves every
    // title bar in sight.
    constexpr int step = 32;
    return {available.left() + slot * step, available.top() + slot * step};
}

}  // namespace polychoric::gui

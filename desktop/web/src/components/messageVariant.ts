// The kind of a message: its colour and the icon that marks it. Kept apart from the bar and the icons,
// which both need it.
export type MessageVariant = "info" | "success" | "warning" | "error";

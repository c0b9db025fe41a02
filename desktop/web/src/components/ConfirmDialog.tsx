import { useState, type ReactNode } from "react";
import { Button as AriaButton, Dialog, Heading, Modal, ModalOverlay } from "react-aria-components";
import { Button } from "./Button";
import { CloseIcon } from "./icons";
import { MessageBar } from "./MessageBar";

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  body: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  onConfirm: () => void | Promise<void>;
  onClose: () => void;
}

// A modal question. Cancel has the focus when it opens, so Enter never confirms by accident; while a
// confirm runs, nothing closes it.
export function ConfirmDialog({
  open,
  title,
  body,
  confirmLabel,
  cancelLabel,
  onConfirm,
  onClose,
}: ConfirmDialogProps) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const close = () => {
    if (busy) return;
    setFailure(null);
    onClose();
  };

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await onConfirm();
    } catch (error) {
      setBusy(false);
      setFailure(error instanceof Error ? error.message : String(error));
      return;
    }
    setBusy(false);
    onClose();
  };

  return (
    <ModalOverlay
      isOpen={open}
      onOpenChange={(isOpen) => {
        if (!isOpen) close();
      }}
      isDismissable={!busy}
      isKeyboardDismissDisabled={busy}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4"
    >
      <Modal className="w-full max-w-md rounded-lg border border-line bg-surface-raised text-ink shadow-overlay">
        <Dialog className="flex flex-col gap-4 p-5 outline-none">
          <div className="flex items-start justify-between gap-4">
            <Heading slot="title" level={2} className="m-0 text-lg font-semibold">
              {title}
            </Heading>
            <AriaButton
              aria-label="Close dialog"
              onPress={close}
              isDisabled={busy}
              className="rounded p-1 text-ink-muted outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary"
            >
              <CloseIcon />
            </AriaButton>
          </div>
          <div className="text-sm">{body}</div>
          {failure !== null && <MessageBar variant="error" title={failure} />}
          <div className="flex justify-end gap-2">
            <Button variant="outline" size="small" autoFocus onClick={close} disabled={busy}>
              {cancelLabel}
            </Button>
            <Button variant="primary" size="small" busy={busy} onClick={() => void confirm()}>
              {confirmLabel}
            </Button>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}

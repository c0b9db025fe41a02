import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { AppSidebar, MessageBar, goTo, useHash, type SidebarSection } from "./components";
import { backendClient } from "./lib/backend";
import { appConfig } from "./lib/config";
import { classifyDrop, dropNoticeFor, pathList } from "./drop/classify";
import { useEmailIntake } from "./email/useEmailIntake";
import type { DropEvent, Launch } from "./lib/contract";
import { routeOf } from "./lib/routes";
import { texts } from "./lib/texts";
import { EncryptPage } from "./pages/EncryptPage";
import { ExtractPage } from "./pages/ExtractPage";
import { newHandoffId, type ArchiveHandoff, type FilesHandoff } from "./lib/handoff";
import { NoticesPage } from "./pages/NoticesPage";

const sections: SidebarSection[] = [
  {
    links: [
      { href: "#protect", label: texts.nav.protect, icon: "create" },
      { href: "#unlock", label: texts.nav.unlock, icon: "documents" },
      { href: "#notices", label: texts.nav.notices, icon: "licenses" },
    ],
  },
];

export function App() {
  const route = routeOf(useHash());
  const [launch, setLaunch] = useState<Launch | null>(null);
  const [dropping, setDropping] = useState(false);
  const [incomingFiles, setIncomingFiles] = useState<FilesHandoff | null>(null);
  const [incomingArchive, setIncomingArchive] = useState<ArchiveHandoff | null>(null);
  const [dropNotice, setDropNotice] = useState<string | null>(null);
  const emails = useEmailIntake();
  const { read: readMails, forget: forgetEmails, archiveInUse: emailArchiveInUse } = emails;
  const started = useRef(false);

  const readEmails = useCallback(
    (paths: string[]) => {
      const id = newHandoffId();
      readMails(paths, id).then(
        (found) => {
          if (!found) {
            setIncomingFiles({ id, paths });
            goTo("#protect");
            return;
          }
          setIncomingArchive(null);
          goTo("#unlock");
        },
        () => setDropNotice(texts.drop.emailFailed),
      );
    },
    [readMails],
  );

  // A layout effect runs before the pages' own effects, so the drop channel and the launch question are
  // the first things the host hears.
  useLayoutEffect(() => {
    // Once per page, even when strict mode runs effects twice: a second launch call would hand the
    // pages the start-up paths again.
    if (started.current) return;
    started.current = true;

    const onDrop = (event: DropEvent) => {
      if (event.kind === "enter") {
        setDropping(true);
        return;
      }
      setDropping(false);
      if (event.kind !== "drop") return;
      const drop = classifyDrop(event.paths);
      const id = newHandoffId();
      setDropNotice(dropNoticeFor(drop));
      if (drop.emails.length > 0) {
        // Reading an archive mail replaces the saved archive a running extraction may be reading, so
        // the mails wait for the user to drop them again, and the notice says so.
        if (emailArchiveInUse()) setDropNotice(texts.drop.emailsBusy(pathList(drop.emails)));
        else readEmails(drop.emails);
      } else if (drop.files.length > 0) {
        setIncomingFiles({ id, paths: drop.files });
        goTo("#protect");
      } else if (drop.open !== null) {
        forgetEmails();
        setIncomingArchive({ id, path: drop.open });
        goTo("#unlock");
      }
    };
    backendClient.watchDrops(onDrop).catch(() => {});
    backendClient.launch().then(
      (reply) => {
        setLaunch(reply);
        if (reply.action === "open") goTo("#unlock");
        else if (reply.action === "protect") goTo("#protect");
      },
      () => {},
    );
  }, [forgetEmails, readEmails, emailArchiveInUse]);

  const action = launch?.action ?? null;
  const launchPaths = launch?.paths ?? [];

  return (
    <AppSidebar name={appConfig.productName} homeHref="#protect" sections={sections}>
      <div
        data-dropping={dropping ? "true" : "false"}
        className={`@container min-h-full ${dropping ? "outline-2 -outline-offset-2 outline-dashed outline-primary" : ""}`}
      >
        {dropping && <p className="m-0 px-6 pt-4 text-center font-medium text-primary">{texts.drop.zone}</p>}
        {dropNotice !== null && (
          <div className="mx-auto w-full max-w-[68ch] px-6 pt-6">
            <MessageBar
              variant="warning"
              title={dropNotice}
              dismissLabel={texts.drop.dismiss}
              onDismiss={() => {
                setDropNotice(null);
                // The button goes with the notice; the work goes on in the page below it.
                document.getElementById("main-content")?.focus();
              }}
            />
          </div>
        )}
        <div hidden={route !== "protect"}>
          <EncryptPage
            key={`protect-${action ?? "null"}`}
            initialInputs={action === "protect" ? launchPaths : []}
            initialFormat={launch?.classic ? "compatible" : "default"}
            incomingFiles={incomingFiles}
          />
        </div>
        <div hidden={route !== "unlock"}>
          <ExtractPage
            key={`open-${action ?? "null"}`}
            initialArchive={action === "open" ? (launchPaths[0] ?? null) : null}
            incomingArchive={incomingArchive}
            emails={emails}
          />
        </div>
        {route === "notices" && <NoticesPage />}
      </div>
    </AppSidebar>
  );
}

import { useEffect, useRef, useState } from "react";
import { AppSidebar, MessageBar, goTo, useHash, type SidebarSection } from "./components";
import { backendClient } from "./lib/backend";
import { appConfig } from "./lib/config";
import type { DropEvent, Launch } from "./lib/contract";
import { routeOf } from "./lib/routes";
import { texts } from "./lib/texts";
import { EncryptPage } from "./pages/EncryptPage";
import { ExtractPage } from "./pages/ExtractPage";
import type { ArchiveHandoff, FilesHandoff, FindingsHandoff } from "./pages/handoff";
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
  const [incomingFiles] = useState<FilesHandoff | null>(null);
  const [incomingArchive] = useState<ArchiveHandoff | null>(null);
  const [dropNotice] = useState<string | null>(null);
  const [emailFindings, setEmailFindings] = useState<FindingsHandoff | null>(null);
  const started = useRef(false);

  useEffect(() => {
    // Once per page, even when strict mode runs effects twice: a second launch call would hand the
    // pages the start-up paths again.
    if (started.current) return;
    started.current = true;

    const onDrop = (event: DropEvent) => {
      if (event.kind === "enter") setDropping(true);
      else setDropping(false);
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
  }, []);

  const forgetEmails = () => {
    setEmailFindings(null);
    backendClient.forgetEmails().catch(() => {});
  };

  const action = launch?.action ?? null;
  const launchPaths = launch?.paths ?? [];

  return (
    <AppSidebar name={appConfig.productName} homeHref="#protect" sections={sections}>
      <div
        data-dropping={dropping ? "true" : "false"}
        className={`min-h-full ${dropping ? "outline-2 -outline-offset-2 outline-dashed outline-primary" : ""}`}
      >
        {dropping && <p className="m-0 px-6 pt-4 text-center font-medium text-primary">{texts.drop.zone}</p>}
        {dropNotice !== null && (
          <div className="px-6 pt-4">
            <MessageBar variant="warning" title={dropNotice} />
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
            emailFindings={emailFindings}
            onForgetEmails={forgetEmails}
          />
        </div>
        {route === "notices" && <NoticesPage />}
      </div>
    </AppSidebar>
  );
}

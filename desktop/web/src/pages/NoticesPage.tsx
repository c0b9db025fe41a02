import { Heading, PageContainer, PageHeader } from "../components";
import { texts } from "../lib/texts";

// Web addresses in these texts stay plain text: following a link would take the window away from the
// page, and with it anything typed or shown once.
export function NoticesPage() {
  const { notices } = texts;
  return (
    <PageContainer width="reading">
      <PageHeader title={notices.title} />
      <section aria-labelledby="notice-encryption" className="flex flex-col gap-3">
        <Heading level={2} id="notice-encryption">
          {notices.encryption.heading}
        </Heading>
        <p className="m-0 text-sm">{notices.encryption.secure}</p>
        <p className="m-0 text-sm">{notices.encryption.classic}</p>
        <p className="m-0 text-sm">{notices.encryption.builder}</p>
        <p className="m-0 text-sm">{notices.encryption.fips}</p>
      </section>
      <section aria-labelledby="notice-eff" className="flex flex-col gap-3">
        <Heading level={2} id="notice-eff">
          {notices.eff.heading}
        </Heading>
        <p className="m-0 text-sm break-words">{notices.eff.body}</p>
      </section>
    </PageContainer>
  );
}

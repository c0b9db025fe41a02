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
        {/* The builder's note is empty unless a build fills it in, and an empty paragraph would leave a gap. */}
        {[notices.encryption.secure, notices.encryption.classic, notices.encryption.builder, notices.encryption.fips]
          .filter((paragraph) => paragraph !== "")
          .map((paragraph) => (
            <p key={paragraph} className="m-0 text-sm">
              {paragraph}
            </p>
          ))}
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
